// REQUITAL: the entry count, then entries of a 32-bit name length, the name, and the
// file's offset and size.
#include "core/run.h"
#include "formats/readers.h"
#include "io/length_counted_records.h"

namespace kestrax {

namespace {

constexpr RecordShape kRequital = {.tail = 8};

}  // namespace

void REQUITAL(Run& run) {
  const uint32_t count = le32(read_strict(run, 4));
  // No signature to test: the header read is all there is to recognise.
  format_recognised(run);
  uint64_t position = 4;
  walk_items(run, count, [&](uint32_t, Item& item) {
    Record record = read_record(run, position, kRequital);
    position = record.end;
    item = {.name = record.terminated_name(record.name_length),
            .name_width = record.name_length + 1u,
            .offset = record.tail32(0),
            .size = record.tail32(4),
            .method = Method::stored()};
    return true;
  });
}

}  // namespace kestrax
