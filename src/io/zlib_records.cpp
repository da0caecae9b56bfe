#include "io/zlib_records.h"

#include <cstring>

#include "core/run.h"

namespace kestrax {

namespace {

constexpr uint32_t kEntrySize = 136;
constexpr uint32_t kNameWidth = 128;
// The record's field before its stream, which no reader needs.
constexpr uint32_t kRecordField = 4;

}  // namespace

void walk_zlib_records(Run& run, uint32_t count) {
  walk_items(run, count, [&](uint32_t index, Item& item) {
    uint8_t* entry = read_strict_at(run, 4 + uint64_t{kEntrySize} * index, kEntrySize);
    const void* zero = std::memchr(entry, 0, kNameWidth);
    if (!zero) objectionable();
    size_t length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - entry);
    // The mark is not part of the real name.
    if (length > 0 && (entry[length - 1] | 0x20) == 'z') entry[length - 1] = 0;
    uint32_t record = le32(entry + kNameWidth);
    uint32_t record_size = le32(entry + kNameWidth + 4);
    item = {.name = entry,
            .name_width = kNameWidth,
            .offset = uint64_t{record} + kRecordField,
            .size = static_cast<uint32_t>(record_size - kRecordField),
            .method = Method::zlib()};
    return true;
  });
}

}  // namespace kestrax
