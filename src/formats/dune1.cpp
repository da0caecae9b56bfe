// DUNE1: the entry count, then entries of 25 bytes: a 16-byte name, the size and the
// offset. An entry without a name is a slot left free.
#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr auto skip_empty_name = [](uint8_t* entry, size_t name_position, size_t) {
  return entry[name_position] == 0 ? FilterAnswer::skip : FilterAnswer::keep;
};

}  // namespace

void DUNE1(Run& run) {
  format_recognised(run);
  const uint16_t count = le16(read_strict(run, 2));
  walk_fixed_entries(run, {.start = 2,
                           .count = count,
                           .entry_size = 25,
                           .name_width = 16,
                           .offset_at = 20,
                           .size_at = 16,
                           .method = Method::stored(),
                           .filter = skip_empty_name});
}

}  // namespace kestrax
