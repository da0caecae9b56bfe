// PATR2: "ASCARON_ARCHIVE V0.9" and the entry count at 40 in a 48-byte header; entries of
// the file's offset and size, 4 bytes and the zero-terminated name.
#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

void PATR2(Run& run) {
  const uint8_t* header = probe_header(run, 48);
  compare_signature(run, "ASCARON_ARCHIVE V0.9");
  format_recognised(run);
  const uint16_t count = le16(header + 40);
  uint32_t position = 48;
  walk_items(run, count, [&](uint32_t, Item& item) {
    const uint8_t* head = read_strict_at(run, position, 12);
    const uint32_t offset = le32(head);
    const uint32_t size = le32(head + 4);
    position += 12;
    size_t length = read_zero_terminated_name(run, position, 0);
    item = {.name = run.io_buffer.data(),
            .name_width = length + 13,
            .offset = offset,
            .size = size,
            .method = Method::stored()};
    return true;
  });
}

}  // namespace kestrax
