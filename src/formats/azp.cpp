// 7.62: High Calibre AZP files: a 16-byte header, then a directory enciphered from its
// first byte to its last by one running stream cipher: entries of a name length (4), the
// name, the offset, the compressed size (0: an empty file) and a dword no reader needs.
// Every file is a zlib stream, so only the walk needs the cipher.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// Each plain byte depends on the state left by the byte before it, so the directory is
// deciphered in one pass from its first byte.
struct AzpCipher {
  uint16_t a = 0;
  uint16_t d = 0;

  uint8_t decipher(uint8_t enciphered) {
    uint32_t product = uint32_t{a} * d;
    uint16_t lo = static_cast<uint16_t>(static_cast<uint16_t>(product) - 1);
    uint16_t hi = static_cast<uint16_t>(product >> 16);
    uint16_t t = static_cast<uint16_t>(hi ^ lo);
    uint8_t plain = static_cast<uint8_t>(t ^ enciphered);
    uint16_t high = static_cast<uint16_t>(t & 0xFF00);
    a = static_cast<uint16_t>(high | enciphered);
    d = static_cast<uint16_t>(high | plain);
    return plain;
  }
};

// The cipher as it stands behind the directory's first byte, with that byte's plain value.
struct AzpStart {
  AzpCipher cipher;
  uint8_t first;
};

// The directory's first bytes as far as the first entry reaches: a name length below 256,
// its name and three dwords.
constexpr uint32_t kFirstEntry = 4 + 255 + 12;

// How much a candidate's first entry looks like one: a name of visible characters, and
// data inside the container. The one that deciphers the entry is the likeliest.
int azp_plausibility(AzpCipher cipher, const uint8_t* enciphered, uint32_t available,
                     uint32_t name_length, uint64_t size) {
  if (4 + name_length + 12 > available) return 0;
  std::array<uint8_t, kFirstEntry> plain;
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
  ReadResult read = read_lenient_at(run, 16, kFirstEntry);
  if (read.count < 4) premature_end();
  std::array<uint8_t, kFirstEntry> enciphered;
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

// The directory's bytes in order, deciphered as they are read.
class AzpDirectory {
 public:
  explicit AzpDirectory(const AzpStart& start) : cipher_(start.cipher), first_(start.first) {}
  void decipher(uint8_t* bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      if (at_first_) {
        bytes[i] = first_;
        at_first_ = false;
      } else {
        bytes[i] = cipher_.decipher(bytes[i]);
      }
    }
  }

 private:
  AzpCipher cipher_;
  uint8_t first_;
  bool at_first_ = true;
};

}  // namespace

void AZP(Run& run) {
  const uint8_t* header = probe_header(run, 16);
  compare_signature(run, std::string_view("AZP\x01", 4));
  if (le32(header + 8) != 6) format_mismatch();
  format_recognised(run);
  uint32_t count = le32(header + 12);
  if (count == 0) return;

  AzpDirectory directory(azp_recover(run));
  uint64_t position = 16;
  walk_items(run, count, [&](uint32_t, Item& item) {
    uint8_t* head = read_strict_at(run, position, 4);
    directory.decipher(head, 4);
    uint32_t length = le32(head);
    // A name that the IoBuffer cannot hold cannot be deciphered on.
    if (length > kIoBufferSize - 12) objectionable();
    uint8_t* entry = read_strict(run, length + 12);
    directory.decipher(entry, length + 12);
    position += 4 + uint64_t{length} + 12;
    const uint8_t* fields = entry + length;
    // An empty file is a stream of nothing: its output is closed, and a listing shows it.
    item = {.name = entry,
            .name_width = length,
            .offset = le32(fields),
            .size = le32(fields + 4),
            .method = Method::zlib()};
    return true;
  });
}

}  // namespace kestrax
