// Star Trek Hidden Evil FF files: a 32-bit count of 68-byte entries (an offset and a name of
// 64 bytes), the last of which only marks the end of the data.
#include "formats/readers.h"
#include "io/offset_entries.h"

namespace kestrax {

void STHE(Run& run) {
  walk_offset_entries(run, {.entry_size = 68, .read_size = 72, .count_16_bit = false});
}

}  // namespace kestrax
