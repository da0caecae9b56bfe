// GOB files of Dark Forces: the header points to the directory, which begins with its
// entry count.
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

void DFGOB(Run& run) {
  const uint8_t* header = probe_header(run, 8);
  compare_signature(run, std::string_view("GOB\x0A", 4));
  format_recognised(run);
  uint32_t directory = le32(header + 4);
  uint32_t count = le32(read_strict_at(run, directory, 4));
  walk_fixed_entries(run, {.start = directory + 4,
                           .count = count,
                           .entry_size = 21,
                           .name_at = 8,
                           .name_width = 13,
                           .offset_at = 0,
                           .size_at = 4,
                           .method = Method::stored()});
}

}  // namespace kestrax
