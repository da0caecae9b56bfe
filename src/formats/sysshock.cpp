// RES files of System Shock. Layout:
//   0    "LG Res File v2\r\n", ...; at 124 the directory's offset
//   dir  the count (16 bits) and the data start (32 bits), then 10-byte entries: the
//        resource number (16 bits) and at 6 the size (24 bits)
//   data the resources in entry order, each on a multiple of 4
// Nothing names them: the output names are made from the resource numbers.
#include <string>

#include "core/run.h"
#include "formats/readers.h"
#include "io/console.h"

namespace kestrax {

void SYSSHOCK(Run& run) {
  const uint8_t* header = probe_header(run, 128);
  compare_signature(run, "LG Res File v2\r\n");
  format_recognised(run);
  uint32_t directory = le32(header + 124);
  const uint8_t* head = read_strict_at(run, directory, 6);
  uint16_t count = le16(head);
  uint64_t data = le32(head + 2);
  std::string name;
  walk_items(run, count, [&](uint32_t i, Item& item) {
    const uint8_t* entry = read_strict_at(run, uint64_t{directory} + 6 + uint64_t{10} * i, 10);
    uint32_t size = entry[6] | entry[7] << 8 | static_cast<uint32_t>(entry[8]) << 16;
    name.assign("D000");
    append_hex16(name, le16(entry));
    name += ".DAT";
    item = {.name = reinterpret_cast<uint8_t*>(name.data()),
            .name_width = name.size(),
            .offset = data,
            .size = size,
            .method = Method::stored()};
    data = (data + size + 3) & ~uint64_t{3};
    return true;
  });
}

}  // namespace kestrax
