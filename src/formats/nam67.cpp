// Shellshock NAM67's ASSETSxx.DAT files: the data in the seven numbered containers, one
// directory for all of them in ASSETS.DAT in the current directory.
//
//   ASSETS.DAT: the entry count at 4; from 24 entries of 16 bytes, each the size, the
//               offset in its container, the name's position (+ 24, zero-terminated) and
//               the number of the container that holds the data
// Everything is stored.
#include <algorithm>
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"
#include "io/companion_directory.h"

namespace kestrax {

namespace {

constexpr uint32_t kEntries = 24;
constexpr uint32_t kNameWindow = 260;

// The archive number 1 to 7 of a name ASSETSxx.DAT (letters in either case, no directory),
// or 0.
uint32_t archive_number(std::string_view name) {
  auto same = [](std::string_view part, std::string_view upper) {
    return std::equal(part.begin(), part.end(), upper.begin(), upper.end(), [](char a, char b) {
      return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
    });
  };
  if (name.size() != 12 || !same(name.substr(0, 6), "ASSETS") || !same(name.substr(8), ".DAT") ||
      name[6] != '0' || name[7] < '1' || name[7] > '7') {
    return 0;
  }
  return static_cast<uint32_t>(name[7] - '0');
}

}  // namespace

void NAM67(Run& run) {
  format_recognised(run);
  // One directory in the current directory serves all seven numbered containers.
  run.input.companion = open_input(run, "ASSETS.DAT");
  if (!run.input.companion.is_open()) {
    run.out("Can't open ASSETS.DAT \r\n");
    return;
  }
  uint32_t archive = archive_number(run.input.container_name);
  if (archive == 0) {
    run.out("Only files ASSETSxx.DAT without path allowed!\r\n");
    return;
  }
  uint32_t count;
  {
    ReadingCompanion directory(run);
    count = le32(read_strict_at(run, 4, 4));
  }
  walk_items(run, count, [&](uint32_t i, Item& item) {
    ReadingCompanion directory(run);
    const uint8_t* entry = read_strict_at(run, kEntries + 16 * uint64_t{i}, 16);
    uint32_t size = le32(entry);
    uint32_t offset = le32(entry + 4);
    uint32_t name_at = le32(entry + 8);
    // Entries of the other containers, and empty slots.
    if (le32(entry + 12) != archive || (size == 0 && offset == 0)) return false;
    // A name that reaches the end of the directory is taken as far as it goes.
    ReadResult r = read_lenient_at(run, uint64_t{name_at} + kEntries, kNameWindow);
    if (r.count == 0) premature_end();
    item = {.name = run.io_buffer.data(),
            .name_width = r.count,
            .offset = offset,
            .size = size,
            .method = Method::stored()};
    return true;
  });
  run.input.companion.close();
}

}  // namespace kestrax
