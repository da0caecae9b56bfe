// H3SND: the entry count, then entries of 48 bytes: a 40-byte field of the base name and
// the extension, each ended by a NUL, then the offset and the size.
#include <cstring>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// The first NUL becomes the dot between base name and extension.
constexpr auto join_extension = [](uint8_t* entry, size_t name_position, size_t name_width) {
  void* nul = std::memchr(entry + name_position, 0, name_width);
  if (nul) *static_cast<uint8_t*>(nul) = '.';
  return FilterAnswer::keep;
};

}  // namespace

void H3SND(Run& run) {
  format_recognised(run);
  const uint32_t count = le32(read_strict(run, 4));
  walk_fixed_entries(run, {.start = 4,
                           .count = count,
                           .entry_size = 48,
                           .name_width = 40,
                           .offset_at = 40,
                           .size_at = 44,
                           .method = Method::stored(),
                           .filter = join_extension});
}

}  // namespace kestrax
