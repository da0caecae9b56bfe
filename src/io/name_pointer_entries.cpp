/*
 * Follows each entry's pointer to a name elsewhere in the container and hands walk_items a stored
 * file whose name still sits in the I/O buffer.
 */
#include "io/name_pointer_entries.h"

#include <cstring>

#include "core/run.h"
#include "io/walkers.h"

namespace kestrax {

namespace {
constexpr uint32_t kPointedName = 260;
}  // namespace

void walk_name_pointer_entries(Run& run, const NamePointerEntries& walk) {
  walk_items(run, walk.count, [&](uint32_t i, Item& item) {
    const uint64_t position = walk.start + uint64_t{walk.entry_size} * i;
    const uint8_t* entry = read_strict_at(run, position, walk.entry_size);
    // The fields are taken out before the name is read, since that read reuses the I/O buffer.
    uint32_t name_at = le32(entry);
    uint32_t size = le32(entry + 4);
    uint32_t offset = le32(entry + 8);
    // Positions relative to the entry wrap in 32 bits, so a name may also lie before it.
    uint64_t name_position =
        walk.name_table ? *walk.name_table + name_at : static_cast<uint32_t>(position + name_at);
    ReadResult read = read_lenient_at(run, name_position, kPointedName);
    uint8_t* name = run.io_buffer.data();
    // A short read passes if the zero is among its bytes: "A.TXT" and its zero may be the
    // container's last six.
    if (!read.ok && std::memchr(name, 0, read.count) == nullptr) premature_end();
    item = {.name = name,
            .name_width = kPointedName,
            .offset = offset,
            .size = size,
            .method = Method::stored()};
    return true;
  });
}

}  // namespace kestrax
