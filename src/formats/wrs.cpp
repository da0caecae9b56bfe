// 3D-Gamestudio WRS files: "WRS2" or "WRS3", then records up to the end of the container,
// each a 40-byte head (a 32-byte name whose bytes are XORed with a one-byte key up to its
// zero byte, the big-endian stored size, 4 bytes) and the file as one LZSS member.
#include <array>
#include <cstring>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kWrsHead = 40;
constexpr uint32_t kWrsName = 32;
// Taken when the first record tells no key (its name ends not within its field, its size
// leads nowhere, or no key makes its name printable): the names as stored.
constexpr uint8_t kWrsFallbackKey = 0;
// Records whose names weigh in on the key after the first one.
constexpr size_t kWrsKeyRecords = 16;

// The stored length of a record's name: up to its terminator, which is never the first
// byte; 0 when the field holds none.
size_t wrs_name_length(const uint8_t* name) {
  const void* zero = std::memchr(name + 1, 0, kWrsName - 1);
  return zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - name) : 0;
}

bool wrs_alphanumeric(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool wrs_name_character(uint8_t c) {
  return wrs_alphanumeric(c) || c == '.' || c == '_' || c == '-' || c == '\\' || c == '/' ||
         c == ' ';
}

// Worth as much as a few letters: keys that differ in low bits turn letters into letters,
// but a name's dot into a digit, so an extension tells the right one.
constexpr int kWrsExtensionScore = 4;
constexpr size_t kWrsLongestExtension = 4;

// How much a name unscrambled with the key looks like a file name: the characters that
// file names are made of, and an extension at its end. A control byte makes it unlike one.
int wrs_name_score(const uint8_t* name, size_t length, uint8_t key, bool& control) {
  int score = 0;
  control = false;
  size_t extension = 0;  // alphanumeric characters since the last dot, while there is one
  bool dotted = false;
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = name[i] ^ key;
    if (c < 0x20 || c == 0x7F) control = true;
    if (wrs_name_character(c)) ++score;
    if (c == '.') {
      dotted = true;
      extension = 0;
    } else if (dotted && wrs_alphanumeric(c)) {
      ++extension;
    } else {
      dotted = false;
    }
  }
  if (dotted && extension >= 1 && extension <= kWrsLongestExtension) score += kWrsExtensionScore;
  return score;
}

// The one-byte name key of this container. Containers of one signature share a key, but
// the keys are not known here, so each container's own names tell it: the key must turn
// the first record's name into printable text, and among such keys the one under which
// the names of the first records look most like file names wins. The records counted are
// those whose names end within their field and whose sizes lead from one record to the
// next, or to the end of the container.
uint8_t wrs_derive_key(Run& run) {
  int64_t end = seek_input_end(run);
  if (end < 0) read_error();
  std::array<std::array<uint8_t, kWrsName>, kWrsKeyRecords> names;
  std::array<size_t, kWrsKeyRecords> lengths;
  size_t found = 0;
  uint64_t position = 4;
  while (found < kWrsKeyRecords) {
    if (read_lenient_at(run, position, kWrsHead).count != kWrsHead) break;
    const uint8_t* head = run.io_buffer.data();
    size_t length = wrs_name_length(head);
    uint64_t next = position + kWrsHead + be32(head + kWrsName);
    // Less than a record head behind a file is the end of the container to the reader too.
    bool leads_on = next <= static_cast<uint64_t>(end);
    if (length == 0 || !leads_on) break;
    std::memcpy(names[found].data(), head, kWrsName);
    lengths[found++] = length;
    position = next;
  }
  if (found == 0) return kWrsFallbackKey;

  int best_score = -1;
  uint8_t best = kWrsFallbackKey;
  for (int k = 0; k < 256; ++k) {
    uint8_t key = static_cast<uint8_t>(k);
    bool control = false;
    int score = wrs_name_score(names[0].data(), lengths[0], key, control);
    if (control) continue;
    for (size_t r = 1; r < found; ++r) {
      score += wrs_name_score(names[r].data(), lengths[r], key, control);
      if (control) score -= static_cast<int>(lengths[r]);
    }
    if (score > best_score) {
      best_score = score;
      best = key;
    }
  }
  return best;
}

// The first byte is always scrambled; the rest up to the terminator, which is stored as
// it is. A name without one ends with its field.
void wrs_unscramble(uint8_t* name, uint8_t key) {
  name[0] ^= key;
  for (uint32_t i = 1; i < kWrsName && name[i] != 0; ++i) name[i] ^= key;
}

}  // namespace

void WRS(Run& run) {
  probe_header(run, 4);
  if (std::memcmp(run.io_buffer.data(), "WRS2", 4) != 0) compare_signature(run, "WRS3");
  format_recognised(run);
  // The key unscrambles the names only: the data is plain LZSS.
  uint8_t key = wrs_derive_key(run);
  uint64_t position = 4;
  while (true) {
    if (read_lenient_at(run, position, kWrsHead).count != kWrsHead) return;
    uint8_t* head = run.io_buffer.data();
    wrs_unscramble(head, key);
    uint32_t size = be32(head + kWrsName);
    uint64_t data = position + kWrsHead;
    position = data + size;
    if (!create_output(run, head, kWrsName)) continue;
    copy_to_output(run, method_piece(data, size, Method::lzss()));
  }
}

}  // namespace kestrax
