// Command & Conquer Renegade's MIX files.
//
//   header:    "MIX1", the directory's offset D at 4, the name table's position at 8
//   directory: the entry count at D; from D + 4 entries of 12 bytes (a CRC of the name,
//              offset, size); 4 bytes; then the names: per entry a count byte and that
//              many bytes, the name up to its zero byte
// Everything is stored.
#include <cstring>

#include "core/run.h"
#include "formats/readers.h"
#include "io/separate_name_tables.h"

namespace kestrax {

namespace {

// CRC-32 of a name as the games compute it: upper-cased, and with each "/" as a backslash
// where asked.
uint32_t mix_name_crc(const uint8_t* name, size_t length, bool backslashes) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    if (backslashes && c == '/') c = '\\';
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Where the counted names begin. The games' files give the name table's position at 8; the
// table holds the count of names first. Where that position is not the one right behind the
// entries, it is taken only when the table there names as many files as the directory
// holds and its first name has the first entry's CRC: bytes 8 to 11 of other files are
// theirs to use.
uint64_t mix_names(Run& run, uint64_t directory, uint32_t count) {
  const uint64_t behind = directory + 4 + 12 * uint64_t{count};
  const uint8_t* buffer = run.io_buffer.data();
  if (count == 0 || read_lenient_at(run, 8, 4).count < 4) return behind + 4;
  const uint64_t stored = le32(buffer);
  if (stored == behind || read_lenient_at(run, directory + 4, 4).count < 4) return behind + 4;
  const uint32_t first_crc = le32(buffer);
  if (read_lenient_at(run, stored, 5).count < 5 || le32(buffer) != count) return behind + 4;
  const uint8_t length = buffer[4];
  if (read_lenient_at(run, stored + 5, length).count < length) return behind + 4;
  const size_t name_length = strnlen(reinterpret_cast<const char*>(buffer), length);
  if (name_length > 0 && (mix_name_crc(buffer, name_length, false) == first_crc ||
                          mix_name_crc(buffer, name_length, true) == first_crc)) {
    return stored + 4;
  }
  return behind + 4;
}

}  // namespace

void MIX(Run& run) {
  // A container shorter than the header has no directory offset to take.
  const uint8_t* header = probe_header(run, 8);
  compare_signature(run, "MIX1");
  format_recognised(run);
  uint64_t directory = le32(header + 4);
  uint32_t count = le32(read_strict_at(run, directory, 4));
  uint64_t names = mix_names(run, directory, count);
  walk_name_table(run,
                  {.count = count,
                   .offsets = directory + 8,
                   .offset_stride = 12,
                   .sizes = directory + 12,
                   .size_stride = 12},
                  [&](uint32_t) {
                    uint8_t length = *read_strict_at(run, names, 1);
                    uint8_t* name = read_strict_at(run, names + 1, length);
                    names += 1u + length;
                    return TableName{name, length};
                  });
}

}  // namespace kestrax
