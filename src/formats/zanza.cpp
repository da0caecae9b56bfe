// ZANZA: a zero and the entry count; entries of a 32-bit name length, the name, the file's
// offset in the data area and its length (8 more than the file's bytes); a dword; then the
// data area.
#include "core/run.h"
#include "formats/readers.h"
#include "io/length_counted_records.h"

namespace kestrax {

namespace {

constexpr RecordShape kZanza = {.tail = 8};

}  // namespace

void ZANZA(Run& run) {
  const uint8_t* header = probe_header(run, 8);
  if (le32(header) != 0) format_mismatch();
  format_recognised(run);
  const uint32_t count = le32(header + 4);
  // The data area follows the entries and a dword behind them.
  uint64_t position = 8;
  for (uint32_t i = 0; i < count; ++i) {
    position += 4 + uint64_t{le32(read_strict_at(run, position, 4))} + 8;
  }
  const uint64_t data = position + 4;
  position = 8;
  walk_items(run, count, [&](uint32_t, Item& item) {
    Record record = read_record(run, position, kZanza);
    position = record.end;
    // The length counts 8 bytes that are not part of the file; less wraps as stored.
    uint32_t size = record.tail32(4) - 8;
    item = {.name = record.terminated_name(record.name_length),
            .name_width = record.name_length,
            .offset = data + record.tail32(0),
            .size = size,
            .method = Method::stored()};
    return true;
  });
}

}  // namespace kestrax
