// COSS: "GSCfmt", the key at 9 and the entry count at 10; entries of 81 bytes (a 64-byte
// name at 4, the offset stored complemented at 68, the size at 72, and at 80 whether the
// file is scrambled); the data area behind the directory, where offsets count from.
#include "core/run.h"
#include "decompress/xor_bytes.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kCossacksHeader = 14;
constexpr uint32_t kCossacksEntry = 81;

}  // namespace

void COSS(Run& run) {
  const uint8_t* header = probe_header(run, kCossacksHeader);
  compare_signature(run, "GSCfmt");
  format_recognised(run);
  // The one byte every scrambled file is XORed with.
  const Method scrambled = Method::make<XorBytes>(header[9], "coss-key");
  const uint32_t count = le32(header + 10);
  // Offsets are counted from the data area behind the directory; the sum is taken modulo
  // 2^32 as stored.
  const uint32_t data_area = kCossacksHeader + kCossacksEntry * count;
  walk_items(run, count, [&](uint32_t i, Item& item) {
    uint8_t* entry =
        read_strict_at(run, kCossacksHeader + uint64_t{kCossacksEntry} * i, kCossacksEntry);
    item = {.name = entry + 4,
            .name_width = 64,
            .offset = static_cast<uint32_t>(data_area + ~le32(entry + 68)),
            .size = le32(entry + 72),
            .method = entry[80] == 1 ? scrambled : Method::stored()};
    return true;
  });
}

}  // namespace kestrax
