// BCKINGS: the directory's offset; there the entry count, then entries of a length byte,
// the name, and the file's offset and size.
#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

void BCKINGS(Run& run) {
  // Nothing to check: the format is read only when its switch is given.
  format_recognised(run);
  const uint32_t directory = le32(read_strict_at(run, 0, 4));
  const uint32_t count = le32(read_strict_at(run, directory, 4));
  walk_counted_names(run, {.start = uint64_t{directory} + 4,
                           .count = count,
                           .length_width = 1,
                           .after_name = 8,
                           .offset_at = 1,
                           .size_at = 5});
}

}  // namespace kestrax
