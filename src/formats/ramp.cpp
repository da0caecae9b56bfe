// The BSA file of Rampage. Layout:
//   0     the entry count (16 bits)
//   2     the files back to back, in record order
//   end   18-byte records, name (14 bytes) and size, filling the container's end
// There is no signature.
#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint16_t kRecord = 18;
constexpr uint16_t kNameWidth = 14;

}  // namespace

void RAMP(Run& run) {
  format_recognised(run);
  uint16_t count = le16(read_strict(run, 2));
  uint64_t size = container_size(run);
  // The directory fills the end of the container; one that would reach into the count in
  // front of the data is more than the container holds.
  uint64_t directory_size = uint64_t{kRecord} * count;
  if (directory_size + 2 > size) premature_end();
  const uint64_t directory = size - directory_size;
  uint64_t data = 2;
  walk_items(run, count, [&](uint32_t i, Item& item) {
    uint8_t* record = read_strict_at(run, directory + uint64_t{kRecord} * i, kRecord);
    uint32_t stored = le32(record + kNameWidth);
    item = {.name = record,
            .name_width = kNameWidth,
            .offset = data,
            .size = stored,
            .method = Method::stored()};
    data += stored;
    return true;
  });
}

}  // namespace kestrax
