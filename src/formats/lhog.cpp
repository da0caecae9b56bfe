// Legend: Hand of God's PAK files: the data in the container, the directory in a file
// beside it, named as the container with ".DAT" behind.
//
//   directory file: the entry count at 0; from 4, entries one after another, each the name
//                   (at most 260 bytes), CR LF, size, offset in the container, 4 bytes
// Everything is stored.
#include "core/run.h"
#include "formats/readers.h"
#include "io/companion_directory.h"

namespace kestrax {

namespace {

constexpr uint32_t kWindow = 274;
constexpr uint32_t kLongestName = 260;
constexpr uint32_t kFixed = 14;

}  // namespace

void LHOG(Run& run) {
  format_recognised(run);
  run.input.companion = open_input(run, run.input.container_name + ".DAT");
  if (!run.input.companion.is_open()) {
    run.out("Can't open .DAT-file.\r\n");
    return;
  }
  uint32_t count;
  {
    ReadingCompanion directory(run);
    count = le32(read_strict_at(run, 0, 4));
  }
  uint64_t position = 4;
  walk_items(run, count, [&](uint32_t, Item& item) {
    ReadingCompanion directory(run);
    ReadResult r = read_lenient_at(run, position, kWindow);
    uint8_t* entry = run.io_buffer.data();
    uint32_t n = 0;
    while (n <= kLongestName && !(n + 1 < r.count && entry[n] == '\r' && entry[n + 1] == '\n')) ++n;
    // The directory ends inside the entry, or the entry is not one: the name ends too late.
    if (n > kLongestName) {
      if (r.count < kWindow) premature_end();
      objectionable();
    }
    if (n + 10 > r.count) premature_end();
    entry[n] = 0;
    item = {.name = entry,
            .name_width = n + 1,
            .offset = le32(entry + n + 6),
            .size = le32(entry + n + 2),
            .method = Method::stored()};
    position += n + kFixed;
    return true;
  });
  run.input.companion.close();
}

}  // namespace kestrax
