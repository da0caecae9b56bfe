// SBPAK: a 16-byte signature and a 52-byte header, of which the bytes from 16 on are
// XORed with the data key (the count at 36, the data base at 44); the 16-byte file records
// (size, offset from the data base, the name's place in the name table), XORed with the
// same key; the name table, which ends at the data base; the data, where every file but a
// .bik video is XORed with the key too. Each stored name is two bytes of its own and the
// name back to front with a zero, each byte XORed with a name constant and lowered by its
// distance to the data base. Neither key is stored: both are found from what the plain
// bytes must be.
#include <algorithm>
#include <array>
#include <bitset>
#include <string_view>

#include "core/run.h"
#include "decompress/xor_bytes.h"
#include "formats/readers.h"
#include "io/name_bytes.h"

namespace kestrax {

namespace {

constexpr std::string_view kSbpakSignature("SBPAK V 1.0\r\n\0\0\0", 16);
constexpr uint32_t kSbpakHeader = 52;
constexpr uint32_t kSbpakRecord = 16;
// Two bytes before the name, up to 259 name bytes and the zero that ends them.
constexpr uint32_t kSbpakNameWindow = 262;

struct Sbpak {
  uint8_t key = 0;  // XORed into the header, the directory and the data
  uint32_t count = 0;
  uint32_t base = 0;   // where file offsets count from; the name table ends there
  uint64_t names = 0;  // the name table
};

struct SbpakRecord {
  uint32_t size;
  uint32_t offset;
  uint32_t name_position;
};

SbpakRecord read_sbpak_record(Run& run, const Sbpak& pak, uint32_t k) {
  uint8_t* record = read_strict_at(run, kSbpakHeader + uint64_t{kSbpakRecord} * k, kSbpakRecord);
  for (uint32_t i = 0; i < kSbpakRecord; ++i) record[i] ^= pak.key;
  return {le32(record), le32(record + 4),
          record[8] | record[9] << 8 | static_cast<uint32_t>(record[10]) << 16};
}

// Reads a record's stored name into the IoBuffer: the bytes that lie inside the name table.
size_t read_sbpak_name(Run& run, const Sbpak& pak, const SbpakRecord& record) {
  uint64_t at = pak.names + record.name_position;
  ReadResult read = read_lenient_at(run, at, kSbpakNameWindow);
  uint64_t in_table = pak.base > at ? pak.base - at : 0;
  return static_cast<size_t>(std::min<uint64_t>(read.count, in_table));
}

// Each name byte is XORed with the name constant and lowered by its distance to the data
// base. Returns where the plain name's zero lies (3 or later), or 0 when the bytes hold no
// such name of printable characters.
size_t sbpak_plain_end(const uint8_t* stored, size_t count, uint8_t constant, uint32_t shift) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t plain = static_cast<uint8_t>((stored[i] ^ constant) + shift - i);
    if (i < 2) continue;
    if (plain == 0 && i >= 3) return i;
    if (plain < 0x20 || plain > 0x7E) return 0;
  }
  return 0;
}

uint32_t sbpak_shift(const Sbpak& pak, const SbpakRecord& record) {
  return static_cast<uint32_t>(pak.base - pak.names - record.name_position);
}

// The name constant is not kept in the container: it is the value under which every name
// comes out as printable text that ends inside the name table.
uint8_t sbpak_name_constant(Run& run, const Sbpak& pak) {
  std::bitset<256> possible;
  possible.set();
  for (uint32_t k = 0; k < pak.count; ++k) {
    SbpakRecord record = read_sbpak_record(run, pak, k);
    size_t count = read_sbpak_name(run, pak, record);
    uint32_t shift = sbpak_shift(pak, record);
    for (uint32_t c = 0; c < 256; ++c) {
      if (possible[c] &&
          sbpak_plain_end(run.io_buffer.data(), count, static_cast<uint8_t>(c), shift) == 0) {
        possible.reset(c);
      }
    }
    if (possible.none()) objectionable();
  }
  for (uint32_t c = 0; c < 256; ++c) {
    if (possible[c]) return static_cast<uint8_t>(c);
  }
  return 0;
}

}  // namespace

void SBPAK(Run& run) {
  uint8_t* header = probe_header(run, kSbpakHeader);
  compare_signature(run, kSbpakSignature);
  format_recognised(run);
  // The data key is not kept either: both the entry count and the data base have a top
  // byte of 0, so their scrambled top bytes are the key.
  Sbpak pak{.key = header[39]};
  if (header[47] != pak.key) objectionable();
  for (uint32_t i = 16; i < kSbpakHeader; ++i) header[i] ^= pak.key;
  pak.count = le32(header + 36);
  pak.base = le32(header + 44);
  pak.names = kSbpakHeader + uint64_t{kSbpakRecord} * pak.count;
  if (pak.names > pak.base) objectionable();
  int64_t container_size = seek_input_end(run);
  if (container_size < 0) read_error();
  if (pak.base > container_size) premature_end();

  const uint8_t constant = sbpak_name_constant(run, pak);
  const Method scrambled = Method::make<XorBytes>(pak.key, "sbpak-data-key");
  std::array<uint8_t, kSbpakNameWindow> name;
  walk_items(run, pak.count, [&](uint32_t k, Item& item) {
    SbpakRecord record = read_sbpak_record(run, pak, k);
    size_t count = read_sbpak_name(run, pak, record);
    const uint8_t* stored = run.io_buffer.data();
    uint32_t shift = sbpak_shift(pak, record);
    size_t end = sbpak_plain_end(stored, count, constant, shift);
    if (end == 0) objectionable();
    // The name is kept back to front behind two bytes of its own.
    size_t length = end - 2;
    for (size_t i = 2; i < end; ++i) {
      name[end - 1 - i] = static_cast<uint8_t>((stored[i] ^ constant) + shift - i);
    }
    name[length] = 0;
    item = {.name = name.data(),
            .name_width = length,
            .offset = uint64_t{pak.base} + record.offset,
            .size = record.size,
            .method = has_extension(name.data(), length, "bik") ? Method::stored() : scrambled};
    return true;
  });
}

}  // namespace kestrax
