// NASCAR2: the entry count, then entries of 27 bytes: the size at 2, a 13-byte name field
// at 10 and the offset at 23.
#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

void NASCAR2(Run& run) {
  format_recognised(run);
  const uint16_t count = le16(read_strict(run, 2));
  // The 13-byte field holds a NUL-terminated name of at most 12 characters.
  walk_fixed_entries(run, {.start = 2,
                           .count = count,
                           .entry_size = 27,
                           .name_at = 10,
                           .name_width = 12,
                           .offset_at = 23,
                           .size_at = 2,
                           .method = Method::stored()});
}

}  // namespace kestrax
