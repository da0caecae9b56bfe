// Sim City 2000's SC2000.DAT: entries of a 12-byte name and an offset; a file ends where the
// next begins, and the last at the end of the container.
#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

void SC2K(Run& run) {
  format_recognised(run);
  // Entries of 16 bytes until one that begins with 0xFF 0xFF; the first is always a file.
  uint64_t position = 0;
  bool last = false;
  while (!last) {
    uint8_t* entry = read_strict_at(run, position, 32);
    uint32_t offset = le32(entry + 12);
    entry[12] = 0;
    last = entry[16] == 0xFF && entry[17] == 0xFF;
    uint32_t end = last ? container_end(run) : le32(entry + 28);
    Item item = {.name = entry,
                 .name_width = 32,
                 .offset = offset,
                 .size = end - offset,
                 .method = Method::stored()};
    extract_item(run, item);
    position += 16;
  }
}

}  // namespace kestrax
