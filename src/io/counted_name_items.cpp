/*
 * Walks directory entries made of fixed bytes, a name of stated length and more fixed bytes,
 * closing the gap the name leaves so that field offsets hold for names of different lengths.
 */
#include "io/counted_name_items.h"

#include <cstring>
#include <vector>

#include "core/run.h"

namespace kestrax {

namespace {

// With width 2, the bytes 12 34 (hex) give 0x1234 big-endian and 0x3412 little-endian.
uint32_t number_at(const uint8_t* bytes, int width, bool big_endian) {
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    int shift = big_endian ? (width - 1 - i) * 8 : i * 8;
    value |= static_cast<uint32_t>(bytes[i]) << shift;
  }
  return value;
}

}  // namespace

void walk_counted_name_items(Run& run, const CountedNames& walk, const Method& method) {
  // The fixed bytes of an entry, counted as if the name were not there.
  uint8_t fixed[3 * 256];
  std::vector<uint8_t> name(kListMemorySize);
  const uint32_t head = uint32_t{walk.length_at} + walk.length_width;
  // Each entry is read at this kept position, so it does not matter where the input stands after
  // the item before.
  uint64_t position = walk.start;
  walk_items(run, walk.count, [&](uint32_t, Item& item) {
    std::memcpy(fixed, read_strict_at(run, position, head), head);
    uint32_t length = number_at(fixed + walk.length_at, walk.length_width, walk.big_endian);
    // Equality is refused too: the zero byte at name[length] needs the last place.
    if (length >= name.size()) premature_end();
    read_into(run, name.data(), length, true);
    name[length] = 0;
    read_into(run, fixed + head, walk.after_name, true);
    position += uint64_t{head} + length + walk.after_name;
    item = {.name = name.data(),
            .name_width = length,
            .offset = number_at(fixed + walk.offset_at, 4, walk.big_endian),
            .size = number_at(fixed + walk.size_at, 4, walk.big_endian),
            .method = method};
    return true;
  });
}

}  // namespace kestrax
