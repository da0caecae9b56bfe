// Beach Volleyball Online RAD files: a chain of 276-byte entries from offset 12, each
// naming the next (0 ends it). An entry whose first dword is not 0 holds a file: a zlib
// stream right behind the entry.
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kEntrySize = 276;

}  // namespace

void BV(Run& run) {
  probe_header(run, 12);
  compare_signature(run, std::string_view("SFILESYSTEM\0", 12));
  format_recognised(run);
  // Entries that do not overlap are no more than the container holds; a chain that is
  // longer comes back to an entry it passed and would never end.
  uint64_t steps = container_size(run) / kEntrySize;
  uint32_t position = 12;
  while (position != 0) {
    uint8_t* entry = read_strict_at(run, position, kEntrySize);
    if (steps-- == 0) objectionable();
    uint32_t next = le32(entry + 272);
    if (le32(entry) != 0) {
      Item item{.name = entry + 4,
                .name_width = 256,
                .offset = uint64_t{position} + kEntrySize,
                .size = le32(entry + 260),
                .method = Method::zlib()};
      extract_item(run, item);
    }
    position = next;
  }
}

}  // namespace kestrax
