// FFL files of Aliens versus Predator 1: "RFFL", the count at 8 and the directory's size at
// 12; entries of offset, size and a zero-terminated name from 20, each on a multiple of 4;
// the data area follows the directory.
#include "core/run.h"
#include "formats/readers.h"
#include "io/terminated_name_entries.h"

namespace kestrax {

void AVP1(Run& run) {
  const uint8_t* header = probe_header(run, 20);
  compare_signature(run, "RFFL");
  format_recognised(run);
  uint64_t data_area = 20 + uint64_t{le32(header + 12)};
  walk_terminated_name_entries(run, {.head = 8, .window = 73, .alignment = 4}, 20, le16(header + 8),
                               data_area);
}

}  // namespace kestrax
