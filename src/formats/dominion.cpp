// The resource data file of Dominion: a 64-byte signature, then the count and the
// directory's place in the header.
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

void DOMINION(Run& run) {
  static constexpr char kSignature[] =
      "Resource Data File \xFE Copyright (c) 1997 Ion Storm, Ltd.\x0A\0\0\0\0\0\0\0\0";
  const uint8_t* header = probe_header(run, 204);
  compare_signature(run, std::string_view(kSignature, 64));
  format_recognised(run);
  walk_fixed_entries(run, {.start = le32(header + 200),
                           .count = le16(header + 198),
                           .entry_size = 128,
                           .name_width = 116,
                           .offset_at = 124,
                           .size_at = 120,
                           .method = Method::stored()});
}

}  // namespace kestrax
