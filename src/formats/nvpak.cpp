// NecroVisioN PAK files, and Painkiller's of the same layout: a flag byte (1: every file
// is zlib-compressed), the directory offset; at the directory an entry count and entries
// of a name length, the name XOR-scrambled, offset, a second size and the size.
#include "formats/nvpak.h"

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// Each name byte is XORed with a key that starts from the name's length and the entry's
// index and grows by a step from byte to byte.
constexpr uint32_t kNameKeyDivisor = 5;
constexpr uint32_t kNameKeyMultiplier = 2;
constexpr uint32_t kNameKeyStep = 2;

void unscramble_pak_name(uint8_t* name, uint32_t length, uint32_t index) {
  uint8_t key = static_cast<uint8_t>((length & 0xFF) % kNameKeyDivisor +
                                     length * kNameKeyMultiplier + (index & 0xFF));
  for (uint32_t i = 0; i < length; ++i) {
    name[i] ^= key;
    key = static_cast<uint8_t>(key + kNameKeyStep);
  }
}

}  // namespace

void read_scrambled_pak(Run& run, const ScrambledPak& format) {
  uint8_t flag = 0;
  uint32_t directory = 0;
  if (format.strict_header) {
    flag = read_strict(run, 1)[0];
    if (flag > 1) format_mismatch();
    format_recognised(run);
    directory = le32(read_strict(run, 4));
  } else {
    const uint8_t* header = probe_header(run, 5);
    flag = header[0];
    if (flag > 1) format_mismatch();
    format_recognised(run);
    directory = le32(header + 1);
  }
  const Method method = flag == 1 ? Method::zlib() : Method::stored();
  uint32_t count = le32(read_strict_at(run, directory, 4));
  uint64_t position = uint64_t{directory} + 4;
  walk_items(run, count, [&](uint32_t index, Item& item) {
    uint32_t length = le32(read_strict_at(run, position, 4));
    uint64_t entry_size = uint64_t{length} + 16;
    // A name that does not fit the IoBuffer with its fields cannot be read in one piece.
    if (entry_size - 4 > kIoBufferSize) premature_end();
    uint8_t* name = read_strict(run, length + 12);
    position += entry_size;
    const uint8_t* fields = name + length;
    uint32_t offset = le32(fields);
    uint32_t second_size = le32(fields + 4);
    uint32_t size = le32(fields + 8);
    if (second_size == 0 && size == 0) return false;
    // The key depends on the entry's index alone, so each name is whole here.
    unscramble_pak_name(name, length, index);
    name[length] = 0;
    item = {.name = name,
            .name_width = length + format.name_room,
            .offset = offset,
            .size = size,
            .method = method};
    return true;
  });
}

void NVPAK(Run& run) {
  read_scrambled_pak(run, kNecroVision);
}

}  // namespace kestrax
