// Commandos' WARGAME.DIR: a tree of directory lists, the root list at offset 0.
//
//   list:  entries of 44 bytes, ended by an entry of kind 0xFF
//   entry: name[32] (zero-padded; one that fills the field ends with it), kind at 32
//          (0 = file, 0xFF = end of list, else a directory), size at 36, offset at 40:
//          a file's data, or the list of the directory's own entries, anywhere in the file
// Everything is stored.
#include <array>
#include <cstring>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kEntrySize = 44;
constexpr size_t kNameWidth = 32;
constexpr uint8_t kFile = 0;
constexpr uint8_t kEnd = 0xFF;
constexpr int kLevels = 16;
// Every level's name and its "\".
constexpr size_t kPathSize = kLevels * (kNameWidth + 1);
constexpr size_t kPathLimit = 128;

// The path of the open directories, each followed by "\": 16 levels of 32-byte names.
struct CommandosTree {
  struct Parent {
    uint64_t position;  // the entry behind the directory's, in its parent's list
    size_t path_length;
  };
  std::array<Parent, kLevels> parents;
  int depth = 0;
  std::array<uint8_t, kPathSize> path;
  size_t path_length = 0;
  // The create rewrites the name it is given, and a leading separator it takes away would
  // shift the path that the next files of the directory share, so it gets a copy.
  std::array<uint8_t, kPathSize + kNameWidth + 1> whole;

  void open(const uint8_t* name, size_t name_length, uint64_t resume) {
    if (depth == kLevels) too_many_files();
    parents[depth++] = {resume, path_length};
    std::memcpy(path.data() + path_length, name, name_length);
    path_length += name_length;
    path[path_length++] = '\\';
  }
  // The position to resume the parent's list at.
  uint64_t close() {
    --depth;
    path_length = parents[depth].path_length;
    return parents[depth].position;
  }
  // Creates the file of the path and the name; the create takes the first 128 bytes.
  bool create(Run& run, const uint8_t* name, size_t name_length) {
    std::memcpy(whole.data(), path.data(), path_length);
    std::memcpy(whole.data() + path_length, name, name_length);
    whole[path_length + name_length] = 0;
    return create_output(run, whole.data(), kPathLimit);
  }
};

}  // namespace

void CMD(Run& run) {
  // Nothing to check: the format is read only when its switch is given.
  format_recognised(run);
  CommandosTree tree;
  // A tree reads each of its entries once. Lists shared by several subdirectories could
  // make the walk take exponentially long; cut it where the depth limit would have ended
  // a list that leads back to itself.
  uint64_t budget = (kLevels + 1) * (container_size(run) / kEntrySize + 1);
  uint64_t position = 0;
  while (true) {
    if (budget-- == 0) too_many_files();
    const uint8_t* entry = read_strict_at(run, position, kEntrySize);
    position += kEntrySize;
    const uint8_t kind = entry[32];
    const uint32_t size = le32(entry + 36);
    const uint32_t offset = le32(entry + 40);
    const size_t name_length = strnlen(reinterpret_cast<const char*>(entry), kNameWidth);
    if (kind == kEnd) {
      if (tree.depth == 0) return;
      position = tree.close();
    } else if (kind == kFile) {
      if (tree.create(run, entry, name_length)) copy_to_output(run, stored_piece(offset, size));
    } else {
      tree.open(entry, name_length, position);
      position = offset;
    }
  }
}

}  // namespace kestrax
