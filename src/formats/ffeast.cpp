// FFEAST: the entry count, 4 bytes, then entries of the file's offset and size and the
// zero-terminated name.
#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kFfeastFixed = 8;
constexpr uint32_t kFfeastNameWindow = 260;

}  // namespace

void FFEAST(Run& run) {
  format_recognised(run);
  const uint32_t count = le32(read_strict(run, 4));
  uint64_t position = 8;
  walk_items(run, count, [&](uint32_t, Item& item) {
    uint8_t* entry = read_strict_at(run, position, kFfeastFixed + kFfeastNameWindow);
    const uint32_t offset = le32(entry);
    const uint32_t size = le32(entry + 4);
    uint8_t* name = entry + kFfeastFixed;
    size_t length = text_length(name, kFfeastNameWindow);
    // A window without a NUL holds a name of its first 259 bytes.
    name[length] = 0;
    position += kFfeastFixed + length + 1;
    item = {.name = name,
            .name_width = kFfeastNameWindow,
            .offset = offset,
            .size = size,
            .method = Method::stored()};
    return true;
  });
}

}  // namespace kestrax
