// CURSE: big-endian throughout. A 2048-byte header of zeros but for the entry count at 4;
// entries of the file's offset and size, a 32-bit name length and the name.
#include <algorithm>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

void CURSE(Run& run) {
  const uint8_t* header = probe_header(run, 2048);
  if (std::any_of(header + 8, header + 2048, [](uint8_t b) { return b != 0; })) {
    format_mismatch();
  }
  format_recognised(run);
  walk_counted_names(run, {.start = 2048,
                           .count = be32(header + 4),
                           .length_at = 8,
                           .length_width = 4,
                           .offset_at = 0,
                           .size_at = 4,
                           .big_endian = true});
}

}  // namespace kestrax
