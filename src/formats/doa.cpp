// DOA: big-endian. The version (3) and the entry count; entries of 32 bytes: a 16-byte
// name, the file's offset and its size.
#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kDoaVersion = 3;
constexpr uint16_t kDoaEntry = 32;
constexpr uint16_t kDoaName = 16;

}  // namespace

void DOA(Run& run) {
  const uint8_t* header = probe_header(run, 8);
  if (be32(header) != kDoaVersion) format_mismatch();
  format_recognised(run);
  const uint16_t count = static_cast<uint16_t>(be32(header + 4));
  walk_items(run, count, [&](uint32_t i, Item& item) {
    uint8_t* entry = read_strict_at(run, 8 + uint64_t{kDoaEntry} * i, kDoaEntry);
    item = {.name = entry,
            .name_width = kDoaName,
            .offset = be32(entry + 16),
            .size = be32(entry + 20),
            .method = Method::stored()};
    return true;
  });
}

}  // namespace kestrax
