// Outwars FF files: a 16-bit count of 44-byte entries (an offset and a name of 40 bytes),
// the last of which only marks the end of the data.
#include "formats/readers.h"
#include "io/offset_entries.h"

namespace kestrax {

void OUTWARS(Run& run) {
  // Each file's read takes the whole of the next entry.
  walk_offset_entries(run, {.entry_size = 44, .read_size = 88, .count_16_bit = true});
}

}  // namespace kestrax
