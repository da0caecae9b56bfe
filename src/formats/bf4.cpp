// PAK files of Broken Sword 4: "EmPackFi" and the count at 16, then 12-byte entries from 24
// whose name positions count from the entry.
#include "core/run.h"
#include "formats/readers.h"
#include "io/name_pointer_entries.h"

namespace kestrax {

void BF4(Run& run) {
  const uint8_t* header = probe_header(run, 24);
  compare_signature(run, "EmPackFi");
  format_recognised(run);
  walk_name_pointer_entries(run, {.start = 24, .count = le32(header + 16), .entry_size = 12});
}

}  // namespace kestrax
