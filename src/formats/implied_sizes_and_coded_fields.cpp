// Directories that depart from a plain table in one way each: sizes that follow from the
// next file's offset (America, Ascendancy), names with a length prefix (BC-Kings, Curse:
// The Eye Of Isis, the latter big-endian), and coded offsets and data (Cossacks).
#include <algorithm>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kAscendNameWidth = 50;

constexpr uint32_t kCossacksHeader = 14;
constexpr uint32_t kCossacksEntry = 81;

// The one byte every scrambled Cossacks file is XORed with.
struct CossacksKey {
  uint8_t key;
};

bool unscramble(Run& run, void* context, uint16_t length, bool) {
  const uint8_t key = static_cast<const CossacksKey*>(context)->key;
  for (uint16_t i = 0; i < length; ++i) run.io_buffer[i] ^= key;
  return true;
}

}  // namespace

void AMERICA(Run& run) {
  const uint8_t* h = probe_header(run, 12);
  compare_signature(run, "RDAR");
  format_recognised(run);
  walk_implied_sizes(run, {.start = 12,
                           .count = le16(h + 8),
                           .entry_size = 128,
                           .name_width = 124,
                           .offset_at = 124,
                           .next_after_create = true});
}

void ASCEND(Run& run) {
  // Nothing to check: the format is read only when its switch is given.
  format_recognised(run);
  const uint32_t count = le32(read_strict_at(run, 0, 4));
  const uint64_t offsets = 4 + uint64_t{kAscendNameWidth} * count;
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t* name = read_strict_at(run, 4 + uint64_t{kAscendNameWidth} * k, kAscendNameWidth);
    if (!create_output(run, name, kAscendNameWidth)) continue;
    // This file's offset and the next one's, also behind the last offset of the table.
    const uint8_t* pair = read_strict_at(run, offsets + 4ull * k, 8);
    const uint32_t offset = le32(pair);
    const uint32_t end = k + 1 == count ? container_end(run) : le32(pair + 4);
    copy_to_output(run, end - offset, offset);
  }
}

void BCKINGS(Run& run) {
  // Nothing to check: the format is read only when its switch is given.
  format_recognised(run);
  const uint32_t directory = le32(read_strict_at(run, 0, 4));
  const uint32_t count = le32(read_strict_at(run, directory, 4));
  walk_counted_names(run, {.start = uint64_t{directory} + 4,
                           .count = count,
                           .length_width = 1,
                           .after_name = 8,
                           .offset_at = 1,
                           .size_at = 5});
}

void CURSE(Run& run) {
  const uint8_t* h = probe_header(run, 2048);
  if (std::any_of(h + 8, h + 2048, [](uint8_t b) { return b != 0; })) format_mismatch();
  format_recognised(run);
  walk_counted_names(run, {.start = 2048,
                           .count = be32(h + 4),
                           .length_at = 8,
                           .length_width = 4,
                           .offset_at = 0,
                           .size_at = 4,
                           .big_endian = true});
}

void COSS(Run& run) {
  const uint8_t* h = probe_header(run, kCossacksHeader);
  compare_signature(run, "GSCfmt");
  format_recognised(run);
  CossacksKey key{h[9]};
  const uint32_t count = le32(h + 10);
  // Offsets are stored complemented and counted from the data area behind the directory;
  // the sum is taken modulo 2^32 as stored.
  const uint32_t data_area = kCossacksHeader + kCossacksEntry * count;
  walk_items(run, count, [&](uint32_t i, Item& item) {
    uint8_t* entry =
        read_strict_at(run, kCossacksHeader + uint64_t{kCossacksEntry} * i, kCossacksEntry);
    const bool scrambled = entry[80] == 1;
    item = {.name = entry + 4,
            .name_width = 64,
            .offset = data_area + ~le32(entry + 68),
            .size = le32(entry + 72),
            .method = scrambled ? std::nullopt : std::optional(Method::stored()),
            .processor = {unscramble, &key}};
    return true;
  });
}

}  // namespace kestrax
