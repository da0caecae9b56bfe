// PAK files of id Software's engines (Quake, Kingpin, Half-Life): a header giving the
// directory's place and length, then entries of 64 bytes.
#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

void IDPAK(Run& run) {
  const uint8_t* header = probe_header(run, 12);
  compare_signature(run, "PACK");
  format_recognised(run);
  walk_fixed_entries(run, {.start = le32(header + 4),
                           .count = le32(header + 8) / 64,
                           .entry_size = 64,
                           .name_width = 56,
                           .offset_at = 56,
                           .size_at = 60,
                           .method = Method::stored()});
}

}  // namespace kestrax
