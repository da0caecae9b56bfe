// H3VID: the entry count, then entries of 44 bytes: a 40-byte name and the offset. A file
// ends where the next begins, the last at the end of the container.
#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

void H3VID(Run& run) {
  format_recognised(run);
  const uint16_t count = static_cast<uint16_t>(le32(read_strict(run, 4)));
  walk_implied_sizes(run, {.start = 4,
                           .count = count,
                           .entry_size = 44,
                           .name_width = 40,
                           .offset_at = 40,
                           .next_after_create = true,
                           .method = Method::stored()});
}

}  // namespace kestrax
