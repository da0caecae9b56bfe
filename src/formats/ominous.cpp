// OMINOUS: every byte of the container is stored inverted. The entry count; entries of a
// 32-bit name length, the name, the file's offset and size and the length of a gap that
// lies between the entry and the next.
#include "core/run.h"
#include "decompress/xor_bytes.h"
#include "formats/readers.h"
#include "io/length_counted_records.h"

namespace kestrax {

namespace {

constexpr RecordShape kOminous = {.tail = 12, .inverted = true};

}  // namespace

void OMINOUS(Run& run) {
  uint8_t* header = probe_header(run, 8);
  format_recognised(run);
  invert_bytes(header, 8);
  const uint32_t count = le32(header);
  const Method inverted = Method::make<XorBytes>(uint8_t{0xFF}, "ominous-inverted");
  uint64_t position = 8;
  walk_items(run, count, [&](uint32_t, Item& item) {
    Record record = read_record(run, position, kOminous);
    // A gap of the entry's own lies between it and the next.
    position = record.end + record.tail32(8);
    item = {.name = record.terminated_name(record.name_length),
            .name_width = record.name_length + 12u,
            .offset = record.tail32(0),
            .size = record.tail32(4),
            .method = inverted};
    return true;
  });
}

}  // namespace kestrax
