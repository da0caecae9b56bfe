// Containers whose files may be compressed: zlib chosen per file from a small header in
// front of the data (PFF), from a method or size field (SLAK, SMA), or once for the whole
// container (NVPAK, PKPAK); LZSS for every file of WRS. NVPAK, PKPAK and WRS also scramble
// their names.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// ---- PFF ----

constexpr uint32_t kPffRecordUsed = 32;
constexpr uint32_t kPffNoFile = 1;
constexpr uint8_t kPffFirstCompressing = '3';
constexpr uint32_t kPffPackedHead = 8;

// A stored file that begins with "BFC1" and the rest of its 8-byte head holds a zlib
// stream behind it.
void pff_choose_method(Run& run, uint32_t& offset, uint32_t& size) {
  select_stored(run);
  // A file too short for the head cannot hold one: taking it would wrap the size.
  if (size < kPffPackedHead || offset > UINT32_MAX - kPffPackedHead) return;
  ReadResult head = read_lenient_at(run, offset, kPffPackedHead);
  if (head.count != kPffPackedHead || std::memcmp(run.io_buffer.data(), "BFC1", 4) != 0) return;
  offset += kPffPackedHead;
  size -= kPffPackedHead;
  select_decompress(run);
}

// ---- SLAK ----

constexpr std::string_view kSlakSignature{"SlackPackFile  \0", 16};
constexpr uint32_t kSlakRecord = 40;
constexpr uint32_t kSlakName = 260;
constexpr uint32_t kSlakZlib = 1;

// ---- SMA ----

constexpr std::string_view kSmaSignature{"SMA\x02\x00", 5};
constexpr uint32_t kSmaFields = 12;

// ---- NVPAK, PKPAK ----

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

// The two formats share their layout; they differ in how the header is read and in the
// maximum length the name is handed on with.
struct ScrambledPak {
  bool strict_header;  // the flag byte and then the directory offset, in two strict reads
  uint32_t name_room;  // added to the name's length for the create's maximum
};
constexpr ScrambledPak kNecroVision{true, 1};
constexpr ScrambledPak kPainkiller{false, 0};

void scrambled_pak(Run& run, const ScrambledPak& format) {
  uint8_t flag = 0;
  uint32_t directory = 0;
  if (format.strict_header) {
    flag = read_strict(run, 1)[0];
    if (flag > 1) format_mismatch();
    format_recognised(run);
    directory = le32(read_strict(run, 4));
  } else {
    const uint8_t* h = probe_header(run, 5);
    flag = h[0];
    if (flag > 1) format_mismatch();
    format_recognised(run);
    directory = le32(h + 1);
  }
  if (flag == 1) {
    init_zlib(run);
    select_decompress(run);
  }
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
    unscramble_pak_name(name, length, index);
    name[length] = 0;
    item = {.name = name, .name_width = length + format.name_room, .offset = offset, .size = size};
    return true;
  });
}

// ---- WRS ----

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

void PFF(Run& run) {
  const uint8_t* h = probe_header(run, 20);
  compare_signature(run, "PFF", 4);
  format_recognised(run);
  bool compressing = h[7] >= kPffFirstCompressing;
  uint16_t count = le16(h + 8);
  uint32_t record_size = le32(h + 12);
  uint32_t directory = le32(h + 16);
  if (compressing) init_zlib(run);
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
    if (compressing) pff_choose_method(run, offset, size);
    copy_to_output(run, size, offset);
  }
}

void SLAK(Run& run) {
  const uint8_t* h = probe_header(run, 44);
  compare_signature(run, kSlakSignature);
  format_recognised(run);
  init_zlib(run);
  uint32_t directory = le32(h + 16);
  uint32_t count = le32(h + 32);
  uint64_t names = uint64_t{directory} + uint64_t{kSlakRecord} * count;
  walk_items(run, count, [&](uint32_t i, Item& item) {
    const uint8_t* record =
        read_strict_at(run, uint64_t{directory} + uint64_t{kSlakRecord} * i, kSlakRecord);
    uint32_t name_at = le32(record);
    item.size = le32(record + 16);
    item.offset = le32(record + 24);
    item.method = le32(record + 32) == kSlakZlib ? Method::zlib() : Method::stored();
    ReadResult read = read_lenient_at(run, names + name_at, kSlakName);
    uint8_t* name = run.io_buffer.data();
    // A name table that ends early ends the name there, not in earlier bytes of the buffer.
    name[read.count] = 0;
    uint32_t lead = 0;
    while (lead < read.count && (name[lead] == '\\' || name[lead] == '/')) ++lead;
    item.name = name + lead;
    item.name_width = kSlakName - lead;
    return true;
  });
}

void SMA(Run& run) {
  const uint8_t* h = probe_header(run, 13);
  compare_signature(run, kSmaSignature);
  format_recognised(run);
  init_zlib(run);
  uint32_t count = le32(h + 5);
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
    if (packed != 0) {
      select_decompress(run);
      copy_to_output(run, packed, offset);
    } else {
      select_stored(run);
      copy_to_output(run, size, offset);
    }
  }
  release_decoder(run);
}

void NVPAK(Run& run) {
  scrambled_pak(run, kNecroVision);
}

void PKPAK(Run& run) {
  scrambled_pak(run, kPainkiller);
}

void WRS(Run& run) {
  probe_header(run, 4);
  if (std::memcmp(run.io_buffer.data(), "WRS2", 4) != 0) compare_signature(run, "WRS3");
  format_recognised(run);
  uint8_t key = wrs_derive_key(run);
  init_lzss(run);
  select_decompress(run);
  uint64_t position = 4;
  while (true) {
    if (read_lenient_at(run, position, kWrsHead).count != kWrsHead) return;
    uint8_t* head = run.io_buffer.data();
    wrs_unscramble(head, key);
    uint32_t size = be32(head + kWrsName);
    uint64_t data = position + kWrsHead;
    position = data + size;
    if (!create_output(run, head, kWrsName)) continue;
    set_member_size(run, size);
    copy_from_sum(run, size, data);
  }
}

}  // namespace kestrax
