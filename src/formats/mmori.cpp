// Memento Mori RES files: a header of 16-bit text, then entries of a 16-bit name and five
// fields, each file stored or a zlib stream as its flag says.
#include <algorithm>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// A name of up to 259 characters, its terminator and the fields.
constexpr uint32_t kNameUnits = 260;
constexpr uint32_t kEntryWindow = 2 * kNameUnits + 28;

}  // namespace

void MMORI(Run& run) {
  const uint8_t* header = probe_header(run, 90);
  // The 16-bit text of the header, compared by the low byte of each character.
  static constexpr char kText[] = "Centauri Production Resource File 3.10\n\n";
  for (size_t i = 0; i < sizeof kText; ++i) {
    if (header[2 * i] != static_cast<uint8_t>(kText[i])) format_mismatch();
  }
  format_recognised(run);
  uint32_t count = le32(header + 82);
  uint64_t position = le32(header + 86);

  walk_items(run, count, [&](uint32_t, Item& item) {
    ReadResult read = read_lenient_at(run, position, kEntryWindow);
    uint8_t* entry = run.io_buffer.data();
    // The entry's fields follow the 16-bit terminator of its name.
    uint32_t units = std::min<uint32_t>(read.count / 2, kNameUnits);
    uint32_t terminator = 0;
    while (terminator < units && (entry[2 * terminator] | entry[2 * terminator + 1]) != 0) {
      ++terminator;
    }
    if (terminator == units) {
      // The entry cannot be parsed when the window was complete; the container ends inside
      // it otherwise.
      if (read.count >= 2 * kNameUnits) objectionable();
      premature_end();
    }
    uint32_t entry_size = 2 * (terminator + 1) + 28;
    if (entry_size > read.count) premature_end();
    const uint8_t* fields = entry + 2 * (terminator + 1);
    bool compressed = le32(fields + 8) != 0;
    uint32_t offset = le32(fields + 12);
    uint32_t size = le32(fields + 20);
    position += entry_size;
    // Narrowing keeps the low bytes; a character whose low byte is 0 ends the name.
    size_t name_length = narrow_wide_text(entry) - 1;
    item = {.name = entry,
            .name_width = name_length + 1,
            .offset = offset,
            .size = size,
            .method = compressed ? Method::zlib() : Method::stored()};
    return true;
  });
}

}  // namespace kestrax
