// CBN files (Dreamstripper and others): a zero dword and the count, then entries of a
// 12-byte head and the name its length gives.
#include "core/run.h"
#include "formats/readers.h"
#include "io/headed_name_entries.h"

namespace kestrax {

void CBN(Run& run) {
  const uint8_t* header = probe_header(run, 8);
  if (le32(header) != 0) format_mismatch();
  format_recognised(run);
  walk_headed_name_entries(
      run, {.head = 12, .offset_at = 0, .size_at = 4, .length_at = 8, .width_beyond_name = 1}, 8,
      le32(header + 4));
}

}  // namespace kestrax
