// YRF: "YRSFW" and at 13 the offset of the root entry in a 22-byte header. An entry is a
// 16-bit type (0: a directory), the name's length and the name; a directory follows it
// with a dword whose low 16 bits count its entries, which come next; a file follows it
// with its size and offset.
#include <cstring>
#include <vector>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// Room for the path being built, separators and terminator included.
constexpr size_t kYrfPath = 8000;
constexpr size_t kYrfNameWidth = 260;

// The walk through the tree: the path of the directory being walked, and for each
// enclosing level what is left of it.
struct YrfWalk {
  struct Level {
    uint32_t left;  // entries still to walk at the enclosing level
    uint32_t prefix;
  };
  std::vector<Level> levels;
  std::vector<uint8_t> path = std::vector<uint8_t>(kYrfPath);
  // The create service gets a copy of the path, since it rewrites the name it is given.
  std::vector<uint8_t> name = std::vector<uint8_t>(kYrfPath);
};

}  // namespace

void YRF(Run& run) {
  const uint8_t* header = probe_header(run, 22);
  compare_signature(run, "YRSFW");
  format_recognised(run);
  uint64_t position = le32(header + 13);

  YrfWalk walk;
  // Every level adds at least its separator to the path, so the path's room bounds the
  // depth.
  walk.levels.reserve(kYrfPath);
  uint8_t* path = walk.path.data();
  uint32_t left = 1;  // the root entry
  uint32_t prefix = 0;
  while (true) {
    if (left == 0) {
      left = walk.levels.back().left;
      prefix = walk.levels.back().prefix;
      walk.levels.pop_back();
    } else {
      const uint8_t* head = read_strict_at(run, position, 4);
      bool directory = le16(head) == 0;
      uint32_t length = le16(head + 2);
      // Room for the separator or the terminator behind the name.
      if (prefix + length + 1 >= kYrfPath) objectionable();
      read_into(run, path + prefix, length, true);
      if (directory) {
        // The count is a dword of which the low 16 bits are used.
        uint32_t count = le16(read_strict(run, 4));
        position += 8 + length;
        walk.levels.push_back({left - 1, prefix});
        left = count;
        prefix += length;
        path[prefix++] = '\\';
        continue;
      }
      const uint8_t* fields = read_strict(run, 8);
      uint32_t size = le32(fields);
      uint32_t offset = le32(fields + 4);
      position += 12 + length;
      --left;
      uint32_t end = prefix + length;
      std::memcpy(walk.name.data(), path, end);
      walk.name[end] = 0;
      if (create_output(run, walk.name.data(), kYrfNameWidth)) {
        copy_to_output(run, stored_piece(offset, size));
      }
    }
    if (walk.levels.empty()) return;
  }
}

}  // namespace kestrax
