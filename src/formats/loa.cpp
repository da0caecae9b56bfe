// LOA: 9 and "PackFile" with its zero, and at 13 the directory's offset. There the entry
// count; entries of a 32-bit name length, the name, the file's start and its exclusive
// end.
#include <string_view>
#include <vector>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr std::string_view kLoaSignature("PackFile\0", 9);

}  // namespace

void LOA(Run& run) {
  const uint8_t* header = probe_header(run, 17);
  if (le32(header) != 9) format_mismatch();
  compare_signature(run, kLoaSignature, 4);
  format_recognised(run);
  const uint32_t directory = le32(header + 13);
  const uint32_t count = le32(read_strict_at(run, directory, 4));
  // A name longer than this is a container that ends early.
  std::vector<uint8_t> name(kCountedNameLimit);
  uint32_t position = directory + 4;
  walk_items(run, count, [&](uint32_t, Item& item) {
    uint32_t length = read_counted_field(run, position, 4, false, name.data(), name.size());
    const uint8_t* fields = read_strict(run, 8);
    const uint32_t start = le32(fields);
    const uint32_t end = le32(fields + 4);
    position += 8;
    // An end before the start makes the size wrap: the copy then runs to the end of the
    // container.
    item = {.name = name.data(),
            .name_width = length,
            .offset = start,
            .size = static_cast<uint32_t>(end - start),
            .method = Method::stored()};
    return true;
  });
}

}  // namespace kestrax
