// Jericho .packed files: a header that says whether every file is a zlib stream, and entries
// of a counted name, the file's size and its offset. A compressed file's stream is preceded
// by its length.
#include <array>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// Names are not terminated in the container; room for one and its zero byte.
constexpr uint32_t kNameRoom = 16000;

}  // namespace

void JERICHO(Run& run) {
  const uint8_t* header = probe_header(run, 12);
  compare_signature(run, "BFPK");
  format_recognised(run);
  bool compressed = le32(header + 4) != 0;
  uint32_t count = le32(header + 8);

  std::array<uint8_t, kNameRoom> name;
  uint64_t position = 12;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = le32(read_strict_at(run, position, 4));
    if (length >= kNameRoom) objectionable();
    read_into(run, name.data(), length, true);
    name[length] = 0;
    uint64_t fields = position + 4 + length;
    position = fields + 8;
    if (!create_output(run, name.data(), length)) continue;
    const uint8_t* field = read_strict_at(run, fields, 8);
    uint32_t size = le32(field);
    uint32_t offset = le32(field + 4);
    if (!compressed) {
      copy_to_output(run, stored_piece(offset, size));
      continue;
    }
    // The entry's size is the unpacked one.
    uint32_t packed = le32(read_strict_at(run, offset, 4));
    copy_to_output(run, method_piece(uint64_t{offset} + 4, packed, Method::zlib(), size));
  }
}

}  // namespace kestrax
