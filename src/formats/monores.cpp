// Monolith's RES files: a tree of entries in one table, where a directory names the range
// of entries that are its children.
//
//   header: 26 59 41 31, the root's first entry at 4 and its entry count at 8 (low 16 bits
//           each), the table's offset T at 16
//   entry k at T + 32 k: a flag at 12 (0 = file); a file's offset at 4 and size at 8, a
//           directory's first child at 4 and child count at 8 (low 16 bits each);
//           name[16] at 16
// Directories nest at most 16 levels below the root. Everything is stored.
#include <array>
#include <cstring>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kEntrySize = 32;
constexpr uint32_t kNameWidth = 16;
constexpr size_t kPathLimit = 128;
constexpr int kLevels = 16;

struct MonoresTree {
  uint64_t table;
  // A tree visits each entry once; entries named again and again could keep a walk of 16
  // levels going for ever, so no walk visits more entries than the container can hold.
  uint64_t visits_left;
  int depth = 0;
  // The directories' names, each followed by "\", cut to 128 bytes; its zero byte may
  // stand behind them.
  std::array<uint8_t, kPathLimit + 1> path{};
  // The create rewrites the name it is given (a leading separator goes), and the path must
  // stay as built for the entries that follow: it gets a copy.
  std::array<uint8_t, kPathLimit + kNameWidth + 1> output{};

  // Appends "name\" behind the path's first `end` bytes; returns the path's new end.
  size_t enter(const uint8_t* name, size_t end) {
    if (depth >= kLevels) too_many_files();
    ++depth;
    while (*name != 0 && end < kPathLimit) path[end++] = *name++;
    if (end < kPathLimit) path[end++] = '\\';
    path[end] = 0;
    return end;
  }

  void level(Run& run, uint32_t first, uint32_t count, size_t end) {
    for (uint32_t k = first; k < first + count; ++k) {
      const uint8_t* entry = read_strict_at(run, table + uint64_t{kEntrySize} * k, kEntrySize);
      if (visits_left == 0) too_many_files();
      --visits_left;
      // A name that fills its field is taken whole.
      uint8_t name[kNameWidth + 1];
      std::memcpy(name, entry + 16, kNameWidth);
      name[kNameWidth] = 0;
      if (le32(entry + 12) != 0) {
        uint32_t children = le16(entry + 4);
        uint32_t child_count = le16(entry + 8);
        level(run, children, child_count, enter(name, end));
        --depth;
        path[end] = 0;
        continue;
      }
      uint32_t offset = le32(entry + 4);
      uint32_t size = le32(entry + 8);
      std::memcpy(output.data(), path.data(), end);
      std::memcpy(output.data() + end, name, kNameWidth + 1);
      if (create_output(run, output.data(), kPathLimit)) {
        copy_to_output(run, stored_piece(offset, size));
      }
    }
  }
};

}  // namespace

void MONORES(Run& run) {
  const uint8_t* header = probe_header(run, 24);
  compare_signature(run, "\x26\x59\x41\x31");
  format_recognised(run);
  uint32_t first = le16(header + 4);
  uint32_t count = le16(header + 8);
  uint64_t table = le32(header + 16);
  int64_t size = seek_input_end(run);
  if (size < 0) read_error();
  uint64_t held =
      static_cast<uint64_t>(size) > table ? (static_cast<uint64_t>(size) - table) / kEntrySize : 0;
  MonoresTree tree = {.table = table, .visits_left = held};
  tree.level(run, first, count, 0);
}

}  // namespace kestrax
