// PACK.CSA of Hostage Rescue: a signature, the count at 16, and entries of 136 bytes from 20.
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

void HR(Run& run) {
  // A container shorter than the signature leaves nothing to compare: not this format.
  if (read_lenient(run, 20).count < 8) format_mismatch();
  compare_signature(run, std::string_view("GEEK\x00\x01\x00\x00", 8));
  format_recognised(run);
  uint32_t count = le32(read_strict_at(run, 16, 4));
  walk_fixed_entries(run, {.start = 20,
                           .count = count,
                           .entry_size = 136,
                           .name_at = 8,
                           .name_width = 128,
                           .offset_at = 0,
                           .size_at = 4,
                           .method = Method::stored()});
}

}  // namespace kestrax
