// POD files of BloodRayne: "POD3", the count at 88 and the directory's offset at 264; 20-byte
// entries whose name positions count from the name table behind the directory.
#include "core/run.h"
#include "formats/readers.h"
#include "io/name_pointer_entries.h"

namespace kestrax {

void BLDRAYN(Run& run) {
  const uint8_t* header = probe_header(run, 288);
  compare_signature(run, "POD3");
  format_recognised(run);
  uint32_t count = le32(header + 88);
  uint32_t directory = le32(header + 264);
  walk_name_pointer_entries(run, {.start = directory,
                                  .count = count,
                                  .entry_size = 20,
                                  .name_table = directory + uint64_t{20} * count});
}

}  // namespace kestrax
