// DAT files of Angels versus Devils: "TADE", 256, 0 and the count, then entries of offset,
// size and a zero-terminated name from 16.
#include "core/run.h"
#include "formats/readers.h"
#include "io/terminated_name_entries.h"

namespace kestrax {

void AVSD(Run& run) {
  const uint8_t* header = probe_header(run, 16);
  compare_signature(run, "TADE");
  if (le32(header + 4) != 256 || le32(header + 8) != 0) format_mismatch();
  format_recognised(run);
  walk_terminated_name_entries(run, {.head = 12, .window = 272, .alignment = 1}, 16,
                               le32(header + 12), 0);
}

}  // namespace kestrax
