// KREED: "PAK ", a zero and at 8 the entry count; entries of a 32-bit name length, the
// name, the file's size and its offset, where 4 bytes precede the file.
#include <vector>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

void KREED(Run& run) {
  const uint8_t* header = probe_header(run, 8);
  compare_signature(run, "PAK ");
  if (le32(header + 4) != 0) format_mismatch();
  format_recognised(run);
  const uint32_t count = le32(read_strict_at(run, 8, 4));
  // The name is not terminated in the container; it is held here with a zero. A longer
  // one is a container that ends early.
  std::vector<uint8_t> name(kCountedNameLimit);
  uint32_t position = 12;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = read_counted_field(run, position, 4, false, name.data(), name.size());
    const uint32_t fields_at = position;
    position += 8;
    if (!create_output(run, name.data(), length)) continue;
    // The fields are read only for a file that was created.
    const uint8_t* fields = read_strict_at(run, fields_at, 8);
    // The 4 bytes at a file's offset are not part of it.
    copy_to_output(run, stored_piece(uint64_t{le32(fields + 4)} + 4, le32(fields)));
  }
}

}  // namespace kestrax
