#include "io/headed_name_entries.h"

#include <vector>

#include "core/run.h"
#include "io/walkers.h"

namespace kestrax {

void walk_headed_name_entries(Run& run, const HeadedNameEntries& entries, uint64_t start,
                              uint32_t count) {
  // The name gets its terminator here.
  std::vector<uint8_t> name(kHeadedNameRoom);
  uint64_t position = start;
  walk_items(run, count, [&](uint32_t, Item& item) {
    const uint8_t* head = read_strict_at(run, position, entries.head);
    uint32_t offset = le32(head + entries.offset_at);
    uint32_t size = le32(head + entries.size_at);
    uint32_t length = le32(head + entries.length_at);
    position += entries.head;
    if (length >= kHeadedNameRoom) {
      // A name that runs past the end is a container cut short; one that is there is
      // longer than any file name.
      int64_t end = seek_input_end(run);
      if (end < 0 || position + length > static_cast<uint64_t>(end)) premature_end();
      objectionable();
    }
    // The name follows the head just read.
    read_into(run, name.data(), length, true);
    name[length] = 0;
    position += length;
    item = {.name = name.data(),
            .name_width = length + size_t{entries.width_beyond_name},
            .offset = offset,
            .size = size,
            .method = Method::stored()};
    return true;
  });
}

}  // namespace kestrax
