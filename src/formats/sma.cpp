// LESTA Studio SMA files: a 13-byte head (the signature, the entry count at 5), then
// entries of a name length, the name, the size, the compressed size (0: stored) and the
// offset.
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr std::string_view kSmaSignature{"SMA\x02\x00", 5};
constexpr uint32_t kSmaFields = 12;

}  // namespace

void SMA(Run& run) {
  const uint8_t* header = probe_header(run, 13);
  compare_signature(run, kSmaSignature);
  format_recognised(run);
  uint32_t count = le32(header + 5);
  uint64_t position = 13;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t length = read_strict_at(run, position, 1)[0];
    uint8_t* name = read_strict(run, length);
    name[length] = 0;
    uint64_t fields_at = position + 1 + length;
    position += 13u + length;
    // A name that begins with a drive letter goes below a directory of its own.
    if (length >= 2 && name[1] == ':') name[0] = name[1] = '$';
    if (!create_output(run, name, length)) continue;
    const uint8_t* fields = read_strict_at(run, fields_at, kSmaFields);
    uint32_t size = le32(fields);
    uint32_t packed = le32(fields + 4);
    uint32_t offset = le32(fields + 8);
    copy_to_output(run, packed != 0 ? method_piece(offset, packed, Method::zlib())
                                    : stored_piece(offset, size));
  }
}

}  // namespace kestrax
