// Dungeon Keeper 2's WAD files: a header, entries of 40 bytes from 88, and names anywhere.
//
//   header: "DWFB" 02 00 00 00, the entry count at 72 (16 bits)
//   entry:  the name's offset at 4 and its field's length at 8 (16 bits), the data's
//           offset at 12 and size at 16
// Everything is stored.
#include <algorithm>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

void DK2(Run& run) {
  const uint8_t* header = probe_header(run, 88);
  compare_signature(run, std::string_view("DWFB\x02\x00\x00\x00", 8));
  format_recognised(run);
  uint16_t count = le16(header + 72);
  walk_items(run, count, [&](uint32_t i, Item& item) {
    const uint8_t* entry = read_strict_at(run, 88 + 40 * uint64_t{i}, 40);
    uint32_t name_at = le32(entry + 4);
    // No name fills the IoBuffer; the rest of such a field could not name a file anyway.
    uint32_t width = std::min<uint32_t>(le16(entry + 8), kIoBufferSize);
    item.offset = le32(entry + 12);
    item.size = le32(entry + 16);
    item.method = Method::stored();
    item.name = read_strict_at(run, name_at, width);
    item.name_width = width;
    return true;
  });
}

}  // namespace kestrax
