// NIKOPOL: "PAK ", the entry count at 4 and a zero at 12; from 16 the entries, each a
// 24-byte head (offset, size, and at 12 the entry's own length) and the name behind it.
#include <cstring>

#include "core/run.h"
#include "formats/readers.h"
#include "io/length_counted_records.h"

namespace kestrax {

namespace {

constexpr RecordShape kNikopol = {.head = 24, .length_at = 12, .length_bias = -24};

}  // namespace

void NIKOPOL(Run& run) {
  // A container shorter than the header is tested on the bytes it has, the missing ones
  // taken as 0 (bytes left in the IoBuffer by earlier reads are not the container's); a
  // count it does not hold ends it early.
  ReadResult read = read_lenient(run, 16);
  uint8_t* header = run.io_buffer.data();
  std::memset(header + read.count, 0, 16 - read.count);
  compare_signature(run, "PAK ");
  if (le32(header + 12) != 0) format_mismatch();
  format_recognised(run);
  if (read.count < 8) premature_end();
  const uint32_t count = le32(header + 4);
  uint64_t position = 16;
  walk_items(run, count, [&](uint32_t, Item& item) {
    Record record = read_record(run, position, kNikopol);
    position = record.end;
    item = {.name = record.name,
            .name_width = record.name_length,
            .offset = le32(record.head),
            .size = le32(record.head + 4),
            .method = Method::stored()};
    return true;
  });
}

}  // namespace kestrax
