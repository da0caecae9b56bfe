// PEA: "xp10" and the entry count at 8 in a 112-byte header; a chain of blocks, each behind
// its 16-bit length, ended by a zero length; then the entries: 4 bytes, a 16-bit name
// length, the name, 2 bytes, and the file's offset and size.
#include "core/run.h"
#include "formats/readers.h"
#include "io/length_counted_records.h"

namespace kestrax {

namespace {

constexpr RecordShape kPea = {.head = 6, .length_at = 4, .length_width = 2, .tail = 10};

}  // namespace

void PEA(Run& run) {
  const uint8_t* header = probe_header(run, 112);
  compare_signature(run, "xp10");
  format_recognised(run);
  const uint32_t count = le32(header + 8);
  // A chain of length-prefixed blocks; the 0 that ends it begins the first entry.
  uint64_t position = 112;
  while (uint16_t skip = le16(read_strict_at(run, position, 2))) position += 2u + skip;
  walk_items(run, count, [&](uint32_t, Item& item) {
    Record record = read_record(run, position, kPea);
    position = record.end;
    // The name is taken with the byte behind it, as the format's reader always did.
    item = {.name = record.name,
            .name_width = record.name_length + 1u,
            .offset = record.tail32(2),
            .size = record.tail32(6),
            .method = Method::stored()};
    return true;
  });
}

}  // namespace kestrax
