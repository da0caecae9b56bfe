#include "io/offset_entries.h"

#include "core/run.h"

namespace kestrax {

void walk_offset_entries(Run& run, const OffsetEntries& format) {
  format_recognised(run);
  uint32_t entries = le32(read_strict(run, 4));
  if (format.count_16_bit) entries &= 0xFFFF;
  uint32_t files = entries == 0 ? 0 : entries - 1;
  walk_items(run, files, [&](uint32_t k, Item& item) {
    uint8_t* entry = read_strict_at(run, 4 + uint64_t{format.entry_size} * k, format.read_size);
    uint32_t offset = le32(entry);
    // A next offset below this one makes the size wrap as stored; the copy then runs to
    // the end of the container.
    item = {.name = entry + 4,
            .name_width = format.entry_size - 4u,
            .offset = offset,
            .size = le32(entry + format.entry_size) - offset,
            .method = Method::stored()};
    return true;
  });
}

}  // namespace kestrax
