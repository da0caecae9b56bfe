// ASCEND: the file count, a table of 50-byte names, then a table of the files' offsets; a
// file ends at the next one's offset, the last at the end of the container.
#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kAscendNameWidth = 50;

}  // namespace

void ASCEND(Run& run) {
  // Nothing to check: the format is read only when its switch is given.
  format_recognised(run);
  const uint32_t count = le32(read_strict_at(run, 0, 4));
  const uint64_t offsets = 4 + uint64_t{kAscendNameWidth} * count;
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t* name = read_strict_at(run, 4 + uint64_t{kAscendNameWidth} * k, kAscendNameWidth);
    if (!create_output(run, name, kAscendNameWidth)) continue;
    // This file's offset and the next one's, also behind the last offset of the table; read
    // only for a file that was created.
    const uint8_t* pair = read_strict_at(run, offsets + 4ull * k, 8);
    const uint32_t offset = le32(pair);
    const uint32_t end = k + 1 == count ? container_end(run) : le32(pair + 4);
    copy_to_output(run, stored_piece(offset, static_cast<uint32_t>(end - offset)));
  }
}

}  // namespace kestrax
