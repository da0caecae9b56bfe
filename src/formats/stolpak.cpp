// STOLPAK: "BBPK" and 100 in a 32-bit field, the file count at 8, a 32-byte header; a
// table of 16-byte file records (size at 0, offset at 8); behind it the names in the same
// order, each a 32-bit length that does not count its zero byte, the name and the zero.
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"
#include "io/length_counted_records.h"

namespace kestrax {

namespace {

constexpr RecordShape kStolpak = {.length_bias = 1};

}  // namespace

void STOLPAK(Run& run) {
  constexpr std::string_view kSignature("BBPK\x64\0\0\0", 8);
  const uint8_t* header = probe_header(run, 32);
  compare_signature(run, kSignature);
  format_recognised(run);
  const uint32_t count = le32(header + 8);
  uint64_t position = 32 + uint64_t{16} * count;
  for (uint32_t k = 0; k < count; ++k) {
    Record record = read_record(run, position, kStolpak);
    position = record.end;
    if (!create_output(run, record.name, record.name_length)) continue;
    // The file's record is read only for a file that was created.
    const uint8_t* file = read_strict_at(run, 32 + uint64_t{16} * k, 16);
    copy_to_output(run, stored_piece(le32(file + 8), le32(file)));
  }
}

}  // namespace kestrax
