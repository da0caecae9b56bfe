// BKF files of Moto Racer: the entry count, then entries of 44 bytes. There is no signature.
#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

void MOTORACE(Run& run) {
  format_recognised(run);
  uint32_t count = le32(read_strict(run, 4));
  walk_fixed_entries(run, {.start = 4,
                           .count = count,
                           .entry_size = 44,
                           .name_width = 36,
                           .offset_at = 36,
                           .size_at = 40,
                           .method = Method::stored()});
}

}  // namespace kestrax
