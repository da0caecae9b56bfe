// Containers with a short header and a directory of equally sized entries, stored data.
#include <cstring>

#include "driver/run.h"
#include "formats/readers.h"
#include "io/copy.h"
#include "io/input.h"
#include "io/output.h"
#include "io/walkers.h"

namespace kestrax {

void IDPAK(Run& run) {
  const uint8_t* h = probe_header(run, 12);
  compare_signature(run, "PACK");
  format_recognised(run);
  walk_fixed_entries(run, {le32(h + 4), le32(h + 8) / 64, 64, 0, 56, 56, 60});
}

void DFGOB(Run& run) {
  const uint8_t* h = probe_header(run, 8);
  compare_signature(run, std::string_view("GOB\x0A", 4));
  format_recognised(run);
  uint32_t directory = le32(h + 4);
  seek_input(run, directory);
  uint32_t count = le32(read_strict(run, 4));
  walk_fixed_entries(run, {directory + 4, count, 21, 8, 13, 0, 4});
}

void GRP(Run& run) {
  const uint8_t* h = probe_header(run, 16);
  compare_signature(run, "ZephyrOrbits");
  format_recognised(run);
  uint32_t count = le32(h + 12);
  uint32_t data = 16 * (count + 1);
  for (uint32_t i = 0; i < count; ++i) {
    seek_input(run, 16 + 16 * i);
    uint8_t* entry = const_cast<uint8_t*>(read_strict(run, 16));
    uint32_t size = le32(entry + 12);
    if (create_output(run, entry, 12)) copy_to_output(run, size, data);
    // Files that were not created still take their place in the data area.
    data += size;
  }
}

void HR(Run& run) {
  // A container shorter than the signature leaves nothing to compare: not this format.
  if (read_lenient(run, 20).count < 8) format_mismatch();
  compare_signature(run, std::string_view("GEEK\x00\x01\x00\x00", 8));
  format_recognised(run);
  seek_input(run, 16);
  uint32_t count = le32(read_strict(run, 4));
  walk_fixed_entries(run, {20, count, 136, 8, 128, 0, 4});
}

void DOMINION(Run& run) {
  static constexpr char kSignature[] =
      "Resource Data File \xFE Copyright (c) 1997 Ion Storm, Ltd.\x0A\0\0\0\0\0\0\0\0";
  const uint8_t* h = probe_header(run, 204);
  compare_signature(run, std::string_view(kSignature, 64));
  format_recognised(run);
  walk_fixed_entries(run, {le32(h + 200), le16(h + 198), 128, 0, 116, 124, 120});
}

void MOTORACE(Run& run) {
  format_recognised(run);
  uint32_t count = le32(read_strict(run, 4));
  walk_fixed_entries(run, {4, count, 44, 0, 36, 36, 40});
}

void MORTYR(Run& run) {
  const uint8_t* h = probe_header(run, 32);
  compare_signature(run, "APUK");
  format_recognised(run);
  bool wide = le32(h + 8) != 0;
  walk_fixed_entries(run, {32, le32(h + 4), static_cast<uint16_t>(wide ? 64 : 32), 16,
                           static_cast<uint16_t>(wide ? 48 : 16), 4, 0});
}

}  // namespace kestrax
