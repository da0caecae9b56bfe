// Containers whose files are zlib streams, all of them or some: Combat Wings data,
// Beach Volleyball RAD, Border Zone RES, Wintermute DCP, 7.62 AZP (enciphered directory)
// and Monolith ARCH (directory tree, files made of blocks).
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// A copy offset behind 4 GiB lies behind the end of any container.
uint32_t copy_offset(uint64_t offset) {
  if (offset > UINT32_MAX) premature_end();
  return static_cast<uint32_t>(offset);
}

// The fixed fields of a COMBWING entry, which its name follows; a BV entry.
constexpr uint32_t kCombwingHead = 16;
constexpr uint32_t kBvEntry = 276;

// ---- BZ ----

constexpr uint16_t kBzEntry = 136;
constexpr uint16_t kBzNameWidth = 128;

// A final "Z" of the stored name marks the file as packed and is not part of the real
// name.
void drop_final_z(uint8_t* name) {
  size_t length = strnlen(reinterpret_cast<const char*>(name), kBzNameWidth);
  if (length > 0 && (name[length - 1] | 0x20) == 'z') name[length - 1] = 0;
}

// ---- DCP ----

// Names are XORed with the "D" of the engine that writes these packages.
constexpr uint8_t kDcpNameKey = 0x44;
constexpr uint32_t kDcpFields = 24;

// ---- AZP ----

// The directory's stream cipher: each plain byte depends on the state left by the byte
// before it, so the directory is deciphered in one pass from its first byte.
struct AzpCipher {
  uint16_t a = 0;
  uint16_t d = 0;

  uint8_t decipher(uint8_t e) {
    uint32_t product = uint32_t{a} * d;
    uint16_t lo = static_cast<uint16_t>(static_cast<uint16_t>(product) - 1);
    uint16_t hi = static_cast<uint16_t>(product >> 16);
    uint16_t t = static_cast<uint16_t>(hi ^ lo);
    uint8_t p = static_cast<uint8_t>(t ^ e);
    uint16_t high = static_cast<uint16_t>(t & 0xFF00);
    a = static_cast<uint16_t>(high | e);
    d = static_cast<uint16_t>(high | p);
    return p;
  }
};

// The cipher as it stands behind the directory's first byte, with that byte's plain value.
struct AzpStart {
  AzpCipher cipher;
  uint8_t first;
};

// The directory's first bytes as far as the first entry reaches: a name length below 256,
// its name and three dwords.
constexpr uint32_t kAzpFirstEntry = 4 + 255 + 12;

// How much a candidate's first entry looks like one: a name of visible characters, and
// data inside the container. The one that deciphers the entry is the likeliest.
int azp_plausibility(AzpCipher cipher, const uint8_t* enciphered, uint32_t available,
                     uint32_t name_length, uint64_t size) {
  if (4 + name_length + 12 > available) return 0;
  std::array<uint8_t, kAzpFirstEntry> plain;
  for (uint32_t i = 4; i < 4 + name_length + 12; ++i) plain[i] = cipher.decipher(enciphered[i]);
  int score = 0;
  const uint8_t* name = plain.data() + 4;
  if (name_length > 0 && std::all_of(name, name + name_length, [](uint8_t c) { return c >= 0x20; }))
    ++score;
  const uint8_t* fields = name + name_length;
  if (uint64_t{le32(fields)} + le32(fields + 4) <= size) ++score;
  return score;
}

// The fixed initial state differs between releases and is not needed: behind the first
// byte the state is only the high byte of t and the first plain byte, and the next three
// plain bytes are the zero high bytes of the first name length. Of the 65536 states,
// those that give these zeros are tried on the first entry.
AzpStart azp_recover(Run& run) {
  uint64_t size = container_size(run);
  ReadResult read = read_lenient_at(run, 16, kAzpFirstEntry);
  if (read.count < 4) premature_end();
  std::array<uint8_t, kAzpFirstEntry> enciphered;
  std::memcpy(enciphered.data(), run.io_buffer.data(), read.count);

  int best = -1;
  AzpStart start{};
  for (uint32_t high = 0; high < 256; ++high) {
    for (uint32_t first = 0; first < 256; ++first) {
      AzpCipher cipher{static_cast<uint16_t>(high << 8 | enciphered[0]),
                       static_cast<uint16_t>(high << 8 | first)};
      AzpCipher behind_first = cipher;
      if (cipher.decipher(enciphered[1]) != 0 || cipher.decipher(enciphered[2]) != 0 ||
          cipher.decipher(enciphered[3]) != 0) {
        continue;
      }
      int score = azp_plausibility(cipher, enciphered.data(), read.count, first, size);
      if (score > best) {
        best = score;
        start = {behind_first, static_cast<uint8_t>(first)};
      }
    }
  }
  // No state gives a first name length that a directory of this format can have.
  if (best < 0) objectionable();
  return start;
}

// ---- ARCH ----

constexpr uint32_t kArchHeader = 48;
// Each text of the name table is read within this many bytes.
constexpr uint32_t kArchText = 260;
// The directory's path, its backslash and the file's name, each text within its window.
constexpr size_t kArchPath = 2 * kArchText + 1;

// The zero-terminated text at the position of the name table, at most kArchText - 1
// bytes; a text that the container ends in lies beyond it. Returns its length.
size_t arch_text(Run& run, uint64_t position, uint8_t* destination) {
  ReadResult read = read_lenient_at(run, position, kArchText);
  const uint8_t* text = run.io_buffer.data();
  if (!read.ok && std::memchr(text, 0, read.count) == nullptr) premature_end();
  size_t length = text_length(text, kArchText);
  std::memcpy(destination, text, length);
  destination[length] = 0;
  return length;
}

// A file made of blocks, each one zlib stream or, when its sizes agree, plain bytes; each
// block begins on a multiple of 4.
void arch_blocks(Run& run, uint32_t offset, uint32_t stored) {
  set_copy_closes_output(run, false);
  uint64_t position = offset;
  uint64_t end = uint64_t{offset} + stored;
  while (position < end) {
    const uint8_t* block = read_strict_at(run, position, 8);
    uint32_t packed = le32(block);
    if (packed == le32(block + 4)) {
      select_stored(run);
    } else {
      select_decompress(run);
    }
    uint64_t data = position + 8;
    copy_to_output(run, packed, copy_offset(data));
    position = (data + packed + 3) & ~uint64_t{3};
  }
  close_output(run);
  set_copy_closes_output(run, true);
}

}  // namespace

void COMBWING(Run& run) {
  const uint8_t* h = probe_header(run, 16);
  compare_signature(run, "DPK4");
  format_recognised(run);
  uint32_t count = le32(h + 12);
  init_zlib(run);
  uint64_t position = 16;
  walk_items(run, count, [&](uint32_t, Item& item) {
    uint8_t* entry = read_strict_at(run, position, kCombwingHead);
    uint32_t length = le32(entry);
    // An entry holds at least its fixed fields, and its name must fit the IoBuffer.
    if (length < kCombwingHead || length > kIoBufferSize) objectionable();
    read_into(run, entry + kCombwingHead, length - kCombwingHead, true);
    position += length;
    uint32_t decoded = le32(entry + 4);
    uint32_t stored = le32(entry + 8);
    item = {.name = entry + kCombwingHead,
            .name_width = length - kCombwingHead,
            .offset = le32(entry + 12),
            .size = stored,
            .method = stored == decoded ? Method::stored() : Method::zlib()};
    return true;
  });
}

void BV(Run& run) {
  probe_header(run, 12);
  compare_signature(run, std::string_view("SFILESYSTEM\0", 12));
  format_recognised(run);
  init_zlib(run);
  select_decompress(run);
  // Entries that do not overlap are no more than the container holds; a chain that is
  // longer comes back to an entry it passed and would never end.
  uint64_t steps = container_size(run) / kBvEntry;
  uint32_t position = 12;
  while (position != 0) {
    uint8_t* entry = read_strict_at(run, position, kBvEntry);
    if (steps-- == 0) objectionable();
    uint32_t next = le32(entry + 272);
    if (le32(entry) != 0) {
      Item item{.name = entry + 4,
                .name_width = 256,
                .offset = copy_offset(uint64_t{position} + kBvEntry),
                .size = le32(entry + 260)};
      extract_item(run, item);
    }
    position = next;
  }
}

void BZ(Run& run) {
  const uint8_t* h = probe_header(run, 4);
  format_recognised(run);
  uint32_t count = le32(h);
  init_zlib(run);
  select_decompress(run);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* entry = read_strict_at(run, 4 + uint64_t{kBzEntry} * i, kBzEntry);
    drop_final_z(entry);
    uint32_t record = le32(entry + kBzNameWidth);
    uint32_t record_size = le32(entry + kBzNameWidth + 4);
    if (!create_output(run, entry, kBzNameWidth)) continue;
    // Each record begins with a field of its own, the zlib stream follows it. A record too
    // small for that field leaves a size that wraps, and the copy runs to the container's end.
    copy_from_sum(run, record_size - 4, uint64_t{record} + 4);
  }
}

void DCP(Run& run) {
  const uint8_t* h = probe_header(run, 132);
  compare_signature(run, std::string_view("\xDE\xAD\xC0\xDEJUNK", 8));
  if (le32(h + 8) != 512) format_mismatch();
  format_recognised(run);
  uint32_t directory = le32(h + 128);
  uint8_t package_name = read_strict_at(run, directory, 1)[0];
  uint64_t count_at = uint64_t{directory} + package_name + 2;
  uint32_t count = le32(read_strict_at(run, count_at, 4));
  init_zlib(run);
  uint64_t position = count_at + 4;
  walk_items(run, count, [&](uint32_t, Item& item) {
    uint8_t length = read_strict_at(run, position, 1)[0];
    uint8_t* entry = read_strict(run, length + kDcpFields);
    position += 1 + length + kDcpFields;
    for (uint32_t i = 0; i < length; ++i) entry[i] ^= kDcpNameKey;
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

void AZP(Run& run) {
  const uint8_t* h = probe_header(run, 16);
  compare_signature(run, std::string_view("AZP\x01", 4));
  if (le32(h + 8) != 6) format_mismatch();
  format_recognised(run);
  uint32_t count = le32(h + 12);
  init_zlib(run);
  select_decompress(run);
  if (count == 0) return;

  AzpStart start = azp_recover(run);
  AzpCipher cipher = start.cipher;
  bool first_byte = true;
  auto decipher = [&](uint8_t* bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      if (first_byte) {
        bytes[i] = start.first;
        first_byte = false;
      } else {
        bytes[i] = cipher.decipher(bytes[i]);
      }
    }
  };

  uint64_t position = 16;
  walk_items(run, count, [&](uint32_t, Item& item) {
    uint8_t* head = read_strict_at(run, position, 4);
    decipher(head, 4);
    uint32_t length = le32(head);
    // A name that the IoBuffer cannot hold cannot be deciphered on.
    if (length > kIoBufferSize - 12) objectionable();
    uint8_t* entry = read_strict(run, length + 12);
    decipher(entry, length + 12);
    position += 4 + uint64_t{length} + 12;
    const uint8_t* fields = entry + length;
    // An empty file is a copy of nothing: its output is closed, and a listing shows it.
    item = {.name = entry, .name_width = length, .offset = le32(fields), .size = le32(fields + 4)};
    return true;
  });
}

void ARCH(Run& run) {
  const uint8_t* h = probe_header(run, kArchHeader);
  compare_signature(run, std::string_view("LTAR\x03\x00\x00\x00", 8));
  format_recognised(run);
  init_zlib(run);
  uint32_t names_size = le32(h + 8);
  uint32_t directories = le32(h + 12);
  uint32_t files = le32(h + 16);
  uint64_t directory_start = kArchHeader + uint64_t{names_size} + 32 * uint64_t{files};
  // Both tables would begin behind 4 GiB, and so behind the container's end.
  if (directory_start > UINT32_MAX) premature_end();
  uint32_t file_cursor = kArchHeader + names_size;
  uint32_t directory_cursor = static_cast<uint32_t>(directory_start);

  // The directory's path stays for all its files; each file's path is built afresh behind
  // it, since the create service rewrites the path it is given.
  uint8_t* directory_path = run.list_memory.data();
  uint8_t* path = directory_path + kArchPath;
  for (uint32_t d = 0; d < directories; ++d) {
    const uint8_t* directory = read_at_cursor(run, directory_cursor, 16);
    uint32_t in_directory = le32(directory + 12);
    if (in_directory == 0) continue;
    size_t length = arch_text(run, kArchHeader + uint64_t{le32(directory)}, directory_path);
    if (length > 0 && directory_path[length - 1] != '\\') directory_path[length++] = '\\';
    for (uint32_t f = 0; f < in_directory; ++f) {
      const uint8_t* file = read_at_cursor(run, file_cursor, 32);
      uint32_t name = le32(file);
      uint32_t offset = le32(file + 4);
      uint32_t stored = le32(file + 12);
      uint32_t decoded = le32(file + 20);
      std::memcpy(path, directory_path, length);
      arch_text(run, kArchHeader + uint64_t{name}, path + length);
      if (!create_output(run, path, kArchPath)) continue;
      if (stored == decoded) {
        select_stored(run);
        copy_to_output(run, stored, offset);
      } else {
        arch_blocks(run, offset, stored);
      }
    }
  }
}

}  // namespace kestrax
