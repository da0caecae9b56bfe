// DSA1: "ALF ", and at 10 the directory's offset, the entry count and the data base;
// entries of 28 bytes: a 12-byte name, the size at 14 and the offset from the data base
// at 24.
#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint16_t kDsa1Entry = 28;
constexpr uint16_t kDsa1Name = 12;

}  // namespace

void DSA1(Run& run) {
  const uint8_t* header = probe_header(run, 20);
  compare_signature(run, "ALF ");
  format_recognised(run);
  const uint32_t directory = le32(header + 10);
  const uint16_t count = le16(header + 14);
  const uint32_t data_base = le32(header + 16);
  walk_items(run, count, [&](uint32_t i, Item& item) {
    uint8_t* entry = read_strict_at(run, directory + uint64_t{kDsa1Entry} * i, kDsa1Entry);
    item = {.name = entry,
            .name_width = kDsa1Name,
            .offset = uint64_t{data_base} + le32(entry + 24),
            .size = le32(entry + 14),
            .method = Method::stored()};
    return true;
  });
}

}  // namespace kestrax
