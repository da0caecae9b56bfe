// Heroes of Might and Magic 3 LOD files: 32-byte entries from 92, each file stored or a
// zlib stream as its packed size says.
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

void H3LOD(Run& run) {
  ReadResult header = read_lenient(run, 12);
  if (header.count < 4) format_mismatch();
  compare_signature(run, std::string_view("LOD\0", 4));
  format_recognised(run);
  if (header.count < 12) premature_end();
  uint16_t count = le16(run.io_buffer.data() + 8);
  walk_items(run, count, [&](uint32_t index, Item& item) {
    uint8_t* entry = read_strict_at(run, 92 + uint64_t{32} * index, 32);
    uint32_t unpacked = le32(entry + 20);
    uint32_t packed = le32(entry + 28);
    item = {.name = entry, .name_width = 16, .offset = le32(entry + 16)};
    // A packed size of 0 marks a file stored as it is, with the unpacked size as its length.
    if (packed == 0) {
      item.size = unpacked;
      item.method = Method::stored();
    } else {
      item.size = packed;
      item.method = Method::zlib();
      item.decoded_size = unpacked;
    }
    return true;
  });
}

}  // namespace kestrax
