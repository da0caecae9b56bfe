// AMERICA: "RDAR" and the entry count at 8 in a 12-byte header; entries of 128 bytes, a
// 124-byte name and the file's offset. A file ends where the next begins.
#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

void AMERICA(Run& run) {
  const uint8_t* header = probe_header(run, 12);
  compare_signature(run, "RDAR");
  format_recognised(run);
  walk_implied_sizes(run, {.start = 12,
                           .count = le16(header + 8),
                           .entry_size = 128,
                           .name_width = 124,
                           .offset_at = 124,
                           .next_after_create = true,
                           .method = Method::stored()});
}

}  // namespace kestrax
