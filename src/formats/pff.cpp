// NovaLogic PFF files: a 20-byte head ("PFF" at 4, the version character at 7, the entry
// count, the record size and the directory offset) and a directory of records of that
// size: a 1 for a record without a file, offset, size, 4 bytes, a 16-byte name. From
// version "3" on, a file may begin with an 8-byte head "BFC1" that a zlib stream follows.
#include <algorithm>
#include <cstring>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kPffRecordUsed = 32;
constexpr uint32_t kPffNoFile = 1;
constexpr uint8_t kPffFirstCompressing = '3';
constexpr uint32_t kPffPackedHead = 8;

// A stored file that begins with "BFC1" and the rest of its 8-byte head holds a zlib
// stream behind it.
Piece pff_file(Run& run, uint64_t offset, uint32_t size) {
  // A file too short for the head cannot hold one: taking it would wrap the size.
  if (size < kPffPackedHead) return stored_piece(offset, size);
  ReadResult head = read_lenient_at(run, offset, kPffPackedHead);
  if (head.count != kPffPackedHead || std::memcmp(run.io_buffer.data(), "BFC1", 4) != 0) {
    return stored_piece(offset, size);
  }
  return method_piece(offset + kPffPackedHead, size - kPffPackedHead, Method::zlib());
}

}  // namespace

void PFF(Run& run) {
  const uint8_t* header = probe_header(run, 20);
  compare_signature(run, "PFF", 4);
  format_recognised(run);
  bool compressing = header[7] >= kPffFirstCompressing;
  uint16_t count = le16(header + 8);
  uint32_t record_size = le32(header + 12);
  uint32_t directory = le32(header + 16);
  // Records are read whole, or at least as far as the fields used, which then come from
  // the container rather than from whatever the IoBuffer held.
  uint32_t read_size = std::clamp<uint32_t>(record_size, kPffRecordUsed, kIoBufferSize);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* record =
        read_strict_at(run, uint64_t{directory} + uint64_t{record_size} * i, read_size);
    if (le32(record) == kPffNoFile) continue;
    uint32_t offset = le32(record + 4);
    uint32_t size = le32(record + 8);
    if (!create_output(run, record + 16, 16)) continue;
    copy_to_output(run, compressing ? pff_file(run, offset, size) : stored_piece(offset, size));
  }
}

}  // namespace kestrax
