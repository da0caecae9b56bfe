// Nancy Drew CIF containers (little-endian), a 32-byte head: "CIF ", "TREE" (a directory)
// or "FILE" (one file or a directory of its own), a signature of 16 bytes, version, flags,
// and an entry count or layout selector at 28.
//   later games, " HerInteractive": flag bit 1 makes every file one LZSS stream whose
//   bytes are raised by their position in it. TREE: 94-byte entries from 2080. FILE with
//   at most 3: one file at a fixed place; otherwise a directory of 37-byte entries that
//   the container's last 4 bytes find, each file ending where the next begins.
//   earlier games, " WayneSikes": version 2.0 to 2.3, each entry saying whether its file
//   is stored or compressed and shifted; the trees come in four layouts.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/run.h"
#include "decompress/lzss.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kNancyTree = 2080;
constexpr uint16_t kNancyTreeEntry = 94;
constexpr uint16_t kNancyFileEntry = 37;
constexpr size_t kNancyName = 33;
constexpr size_t kNancyOutputName = 260;

// Every compressed byte was raised by its position in the file's stream; the position
// counts from 0 at the first byte of each file.
uint8_t unshift(void* context, uint8_t byte) {
  uint8_t& position = *static_cast<uint8_t*>(context);
  return static_cast<uint8_t>(byte - position++);
}
void unshift_span(void* context, const uint8_t* in, uint8_t* out, size_t n) {
  uint8_t& position = *static_cast<uint8_t*>(context);
  uint8_t p = position;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] - p++);
  position = p;
}

// The transform points at the decode's own counter, so it is set for that decode only.
class InstalledTransform {
 public:
  InstalledTransform(Run& run, LzssInputTransform transform) : run_(run) {
    set_lzss_input_transform(run, transform);
  }
  ~InstalledTransform() { set_lzss_input_transform(run_, {}); }
  InstalledTransform(const InstalledTransform&) = delete;
  InstalledTransform& operator=(const InstalledTransform&) = delete;

 private:
  Run& run_;
};

// One LZSS member, exactly the piece's stored bytes, shifted by their position from the
// shift at the piece's first byte on.
class ShiftedLzss final : public OwnMethod {
 public:
  explicit ShiftedLzss(uint8_t first_shift) : first_shift_(first_shift) {}
  const char* name() const override { return "nancy-shifted-lzss"; }
  const char* listed_method() const override { return "lzss"; }
  char mark() const override { return 'L'; }
  void decode(Run& run, const Piece& piece) const override {
    uint8_t position = first_shift_;
    InstalledTransform installed(run, {unshift, &position, unshift_span});
    extract_piece(run, method_piece(piece.offset, piece.size, Method::lzss()));
  }

 private:
  uint8_t first_shift_;
};

Method shifted_lzss() {
  return Method::make<ShiftedLzss>(uint8_t{0});
}

// A FILE container's one output is named after the container itself, without its
// directory. False when it cannot be created.
bool create_named_after_container(Run& run) {
  std::string name(container_file_name(run));
  name += ".DAT";
  // The create may write back a path as long as its maximum, and its zero byte.
  name.resize(std::max(name.size(), kNancyOutputName + 1), '\0');
  return create_output(run, reinterpret_cast<uint8_t*>(name.data()), kNancyOutputName);
}

void later_single_file(Run& run, const Method& method) {
  if (!create_named_after_container(run)) return;
  bool compressed = method.kind != MethodKind::stored;
  uint32_t size = le32(read_strict_at(run, compressed ? 76 : 44, 4));
  copy_to_output(run, method_piece(compressed ? 81 : 48, size, method));
}

void later_file_directory(Run& run, const Method& method) {
  int64_t size = seek_input_end(run);
  if (size < 4) premature_end();
  uint32_t distance = le32(read_strict_at(run, static_cast<uint64_t>(size - 4), 4));
  if (distance > size - 4) premature_end();
  uint32_t directory = static_cast<uint32_t>(size - 4 - distance);
  uint32_t count = le32(read_strict_at(run, directory, 4));
  walk_items(run, count, [&](uint32_t i, Item& item) {
    bool last = i + 1 == count;
    // The next entry gives this file's end; a directory cut off before it ends the run
    // instead of producing a file of made-up length.
    uint64_t position = uint64_t{directory} + 4 + uint64_t{kNancyFileEntry} * i;
    uint8_t* entry = read_strict_at(run, position, (last ? 1u : 2u) * kNancyFileEntry);
    uint32_t offset = le32(entry + 33);
    uint32_t end = last ? directory : le32(entry + kNancyFileEntry + 33);
    item = {.name = entry,
            .name_width = kNancyName,
            .offset = offset,
            .size = static_cast<uint32_t>(end - offset),
            .method = method};
    return true;
  });
}

// ---- The trees and files of the earlier games ----

// Where an entry's fields lie in each layout; each entry says whether its file is stored
// (1) or compressed and position-shifted (2).
struct CifLayout {
  uint16_t entry_size;
  uint16_t name_width;
  uint16_t compression_at;
  uint16_t offset_at;
  uint16_t size_at;
  uint16_t packed_at;
};
constexpr CifLayout kCifTree20 = {38, 9, 18, 19, 23, 31};
constexpr CifLayout kCifShortNames = {70, 9, 50, 51, 55, 63};
constexpr CifLayout kCifLongNames = {94, 33, 74, 75, 79, 87};
constexpr CifLayout kCifOffsetFirst = {94, 33, 80, 35, 81, 89};
constexpr uint8_t kCifCompressed = 2;

// The number at the offset, if the container holds it.
std::optional<uint32_t> number_if_held(Run& run, uint64_t offset, uint32_t width) {
  if (read_lenient_at(run, offset, width).count != width) return std::nullopt;
  const uint8_t* bytes = run.io_buffer.data();
  return width == 2 ? le16(bytes) : le32(bytes);
}

// Version 2.1 trees come in three layouts that only the first entries tell apart: the
// index fields of entries 1 and 2 where entries of 70 bytes put them (a container cut
// before the second of them is judged by the first), then whether the first entry has a
// data offset and a next entry where the later games put them.
const CifLayout& cif_tree_layout(Run& run, uint16_t minor) {
  if (minor == 0) return kCifTree20;
  if (minor > 1) return kCifOffsetFirst;
  std::optional<uint32_t> second = number_if_held(run, 2159, 2);
  std::optional<uint32_t> third = number_if_held(run, 2229, 2);
  if (second == 1u && (!third || third == 2u)) return kCifShortNames;
  if (number_if_held(run, 2115, 4).value_or(0) != 0 &&
      number_if_held(run, 2119, 2).value_or(0) != 0) {
    return kCifOffsetFirst;
  }
  return kCifLongNames;
}

void walk_early_cif(Run& run, const uint8_t* header, bool tree) {
  uint16_t minor = le16(header + 26);
  if (le16(header + 24) != 2 || minor > 3) format_mismatch();
  uint16_t count = le16(header + 28);
  format_recognised(run);
  const Method shifted = shifted_lzss();

  if (!tree) {
    // One file, its fields in the header; named after the container.
    if (!create_named_after_container(run)) return;
    uint32_t fields_at = minor == 0 ? 35 : 67;
    const uint8_t* fields = read_strict_at(run, fields_at, 13);
    bool compressed = fields[0] == kCifCompressed;
    uint32_t size = le32(fields + 1);
    uint32_t packed = le32(fields + 9);
    copy_to_output(run, compressed ? method_piece(fields_at + 14, packed, shifted, size)
                                   : stored_piece(fields_at + 14, size));
    return;
  }

  const CifLayout& layout = cif_tree_layout(run, minor);
  uint32_t directory = minor == 0 ? 2078 : 2080;
  walk_items(run, count, [&](uint32_t i, Item& item) {
    uint8_t* entry =
        read_strict_at(run, directory + uint64_t{layout.entry_size} * i, layout.entry_size);
    bool compressed = entry[layout.compression_at] == kCifCompressed;
    uint32_t size = le32(entry + layout.size_at);
    uint32_t packed = le32(entry + layout.packed_at);
    item = {.name = entry,
            .name_width = layout.name_width,
            .offset = le32(entry + layout.offset_at),
            .size = compressed ? packed : size,
            .method = compressed ? shifted : Method::stored()};
    return true;
  });
}

}  // namespace

void NANCY(Run& run) {
  const uint8_t* header = probe_header(run, 32);
  compare_signature(run, "CIF ");
  bool tree = std::memcmp(header + 4, "TREE", 4) == 0;
  if (!tree && std::memcmp(header + 4, "FILE", 4) != 0) format_mismatch();
  // The trees of the earlier games carry their programmer's name.
  if (std::memcmp(header + 8, " WayneSikes\0", 12) == 0) {
    walk_early_cif(run, header, tree);
    return;
  }
  compare_signature(run, std::string_view(" HerInteractive\0", 16), 8);
  uint16_t version = le16(header + 24);
  if (version != 2 && version != 3) format_mismatch();
  bool compressed = (header[26] & 2) != 0;
  uint16_t count = le16(header + 28);
  format_recognised(run);
  const Method method = compressed ? shifted_lzss() : Method::stored();

  if (!tree) {
    if (count <= 3) {
      later_single_file(run, method);
    } else {
      later_file_directory(run, method);
    }
    return;
  }
  walk_items(run, count, [&](uint32_t i, Item& item) {
    uint8_t* entry =
        read_strict_at(run, kNancyTree + uint32_t{kNancyTreeEntry} * i, kNancyTreeEntry);
    item = {.name = entry,
            .name_width = kNancyName,
            .offset = le32(entry + 35),
            .size = le32(entry + 89),
            .method = method};
    return true;
  });
}

}  // namespace kestrax
