// SS2: "BIGF" and a pointer to a dword holding the directory's offset; the directory ends
// 8 bytes before the pointer. Entries of the file's offset and size and the
// zero-terminated name.
#include <algorithm>

#include "core/run.h"
#include "formats/readers.h"
#include "io/name_bytes.h"

namespace kestrax {

void SS2(Run& run) {
  const uint8_t* header = probe_header(run, 8);
  compare_signature(run, "BIGF");
  format_recognised(run);
  const uint32_t pointer = le32(header + 4);
  const int64_t end = int64_t{pointer} - 8;
  uint64_t position = le32(read_strict_at(run, pointer, 4));
  // A directory that starts where it ends holds nothing.
  if (static_cast<int64_t>(position) == end) return;
  do {
    const uint8_t* head = read_strict_at(run, position, 8);
    const uint32_t offset = le32(head);
    const uint32_t size = le32(head + 4);
    // The name is looked for only up to the directory's end.
    int64_t left = end - static_cast<int64_t>(position);
    uint32_t window = left < 0 ? 260 : static_cast<uint32_t>(std::min<int64_t>(260, left));
    uint8_t* name = read_strict(run, window);
    size_t length = stored_name_length(name, window);
    name[length] = 0;
    position += 8 + length + 1;
    if (create_output(run, name, length)) copy_to_output(run, stored_piece(offset, size));
  } while (static_cast<int64_t>(position) < end);
}

}  // namespace kestrax
