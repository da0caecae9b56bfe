// PAK files of SIN: a header of signature, directory offset and directory length, and
// 128-byte entries.
#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

void SIN(Run& run) {
  const uint8_t* header = probe_header(run, 12);
  compare_signature(run, "SPAK");
  format_recognised(run);
  walk_fixed_entries(run, {.start = le32(header + 4),
                           .count = le32(header + 8) / 128,
                           .entry_size = 128,
                           .name_width = 120,
                           .offset_at = 120,
                           .size_at = 124,
                           .method = Method::stored()});
}

}  // namespace kestrax
