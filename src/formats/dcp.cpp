// Wintermute DCP packages: a header that gives the directory's offset; the directory holds
// a package name, the count and entries of a counted name (enciphered), the offset, the
// decoded size and the compressed size (0: stored) and 12 bytes no reader needs.
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// Names are XORed with the "D" of the engine that writes these packages.
constexpr uint8_t kNameKey = 0x44;
constexpr uint32_t kFields = 24;

}  // namespace

void DCP(Run& run) {
  const uint8_t* header = probe_header(run, 132);
  compare_signature(run, std::string_view("\xDE\xAD\xC0\xDEJUNK", 8));
  if (le32(header + 8) != 512) format_mismatch();
  format_recognised(run);
  uint32_t directory = le32(header + 128);
  uint8_t package_name = read_strict_at(run, directory, 1)[0];
  uint64_t count_at = uint64_t{directory} + package_name + 2;
  uint32_t count = le32(read_strict_at(run, count_at, 4));
  uint64_t position = count_at + 4;
  walk_items(run, count, [&](uint32_t, Item& item) {
    uint8_t length = read_strict_at(run, position, 1)[0];
    uint8_t* entry = read_strict(run, length + kFields);
    position += 1 + length + kFields;
    for (uint32_t i = 0; i < length; ++i) entry[i] ^= kNameKey;
    const uint8_t* fields = entry + length;
    uint32_t compressed = le32(fields + 8);
    item = {.name = entry,
            .name_width = length,
            .offset = le32(fields),
            .size = compressed != 0 ? compressed : le32(fields + 4),
            .method = compressed != 0 ? Method::zlib() : Method::stored()};
    return true;
  });
}

}  // namespace kestrax
