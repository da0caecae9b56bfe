// RES files of Comanche 3: a 36-byte header of signature and count, then 20-byte entries of
// a masked name, the offset of the file's record and its size. A record's data follows a
// head of its own. The AFIST2 writer makes these containers too.
#include "core/run.h"
#include "formats/readers.h"
#include "io/resource_name_mask.h"

namespace kestrax {

namespace {

constexpr uint16_t kEntrySize = 20;
constexpr uint32_t kRecordHead = 20;

}  // namespace

void C3(Run& run) {
  const uint8_t* header = probe_header(run, 36);
  compare_signature(run, "RESOURCE2xxx");
  format_recognised(run);
  walk_items(run, le32(header + 12), [&](uint32_t i, Item& item) {
    uint8_t* entry = read_strict_at(run, 16 + uint64_t{kEntrySize} * i, kEntrySize);
    toggle_resource_name_mask(entry);
    // The data of a record just below 4 GiB lies past the end of the container.
    item = {.name = entry,
            .name_width = kResourceNameWidth,
            .offset = uint64_t{le32(entry + 12)} + kRecordHead,
            .size = le32(entry + 16),
            .method = Method::stored()};
    return true;
  });
}

}  // namespace kestrax
