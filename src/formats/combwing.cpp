// Combat Wings "data": entries of their length, the decoded and stored sizes, the offset
// and the name; a file whose two sizes agree is stored, any other is a zlib stream.
#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// The fixed fields of an entry, which its name follows.
constexpr uint32_t kEntryHead = 16;

}  // namespace

void COMBWING(Run& run) {
  const uint8_t* header = probe_header(run, 16);
  compare_signature(run, "DPK4");
  format_recognised(run);
  uint32_t count = le32(header + 12);
  uint64_t position = 16;
  walk_items(run, count, [&](uint32_t, Item& item) {
    uint8_t* entry = read_strict_at(run, position, kEntryHead);
    uint32_t length = le32(entry);
    // An entry holds at least its fixed fields, and its name must fit the IoBuffer.
    if (length < kEntryHead || length > kIoBufferSize) objectionable();
    read_into(run, entry + kEntryHead, length - kEntryHead, true);
    position += length;
    uint32_t decoded = le32(entry + 4);
    uint32_t stored = le32(entry + 8);
    item = {.name = entry + kEntryHead,
            .name_width = length - kEntryHead,
            .offset = le32(entry + 12),
            .size = stored,
            .method = stored == decoded ? Method::stored() : Method::zlib()};
    return true;
  });
}

}  // namespace kestrax
