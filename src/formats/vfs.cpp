// Death To Spies' VFS files:
//
//   header of 272 bytes: "VFSR", version 2, ..., the record count (268)
//   the files' data
//   the directory: one zlib stream of records
//   trailer of 8 bytes, the stream's size in its last 4
//
// A record is 32 bytes (the file's offset and size, its parent's id, its own id, its kind,
// its name's length) and the name. Directory records (kind 0xFF) describe the tree; files
// are stored (kind 0) or one zlib stream (any other kind). The directory is decoded into
// the temporary output and read back.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/run.h"
#include "formats/readers.h"
#include "io/decoded_block.h"

namespace kestrax {

namespace {

constexpr uint32_t kVfsHeader = 272;
constexpr uint32_t kVfsTrailer = 8;
constexpr uint32_t kVfsRecordHead = 32;
constexpr uint16_t kVfsTopLevel = 0xFFFF;
constexpr uint8_t kVfsDirectory = 0xFF;
// A path must fit the IoBuffer; a name is read into a block of the same size.
constexpr size_t kVfsPath = kIoBufferSize;
constexpr size_t kVfsName = kIoBufferSize;

// One row per directory record: its id, its parent's id and where its name is kept.
constexpr size_t kVfsRow = 6;

struct VfsTree {
  GrowBlock rows;
  GrowBlock names;
  // The first row of each id, so that a path takes one step per directory however many
  // rows the table has (the table's block holds fewer rows than kNoRow).
  static constexpr uint16_t kNoRow = 0xFFFF;
  std::vector<uint16_t> first_row;

  size_t count() const { return rows.empty() ? 0 : (rows.used() - 2) / kVfsRow; }

  void add(uint16_t id, uint16_t parent, const uint8_t* name, size_t length) {
    size_t name_at = names.grow(length + 1);
    std::memcpy(names.data() + name_at, name, length);
    names.data()[name_at + length] = 0;
    size_t row_at = rows.grow(kVfsRow);  // the block may move
    uint8_t* row = rows.data() + row_at;
    put_le16(row, id);
    put_le16(row + 2, parent);
    put_le16(row + 4, static_cast<uint32_t>(name_at));
    if (first_row.empty()) first_row.assign(size_t{1} << 16, kNoRow);
    if (first_row[id] == kNoRow) first_row[id] = static_cast<uint16_t>((row_at - 2) / kVfsRow);
  }

  // The first row with the id, as directories are looked up from the first one read.
  const uint8_t* find(uint16_t id) {
    if (first_row.empty() || first_row[id] == kNoRow) return nullptr;
    return rows.data() + 2 + kVfsRow * first_row[id];
  }
};

// The walk over the records: the tree of the directories read so far, the name of the
// record being read, and the path built for it.
struct VfsWalk {
  VfsTree tree;
  std::array<uint8_t, kVfsName> name;
  std::array<uint8_t, kVfsPath> path;
};

// The record's name; it ends at its zero byte within its bytes. Returns its length.
size_t vfs_name(Run& run, VfsWalk& walk, uint32_t length) {
  uint8_t* name = walk.name.data();
  uint32_t taken = std::min<uint32_t>(length, kVfsName - 1);
  read_into(run, name, taken, true);
  name[taken] = 0;
  size_t n = strnlen(reinterpret_cast<const char*>(name), taken);
  // A name that goes on past what its block holds fits no path.
  if (n == taken && taken < length) objectionable();
  return n;
}

void vfs_prepend(uint8_t* area, size_t& start, const uint8_t* text, size_t length) {
  if (length > start) objectionable();
  start -= length;
  std::memcpy(area + start, text, length);
}

// The enclosing directories from the top level down, then the record's name. A chain of
// parents that does not fit the path (as one that loops would make) is not a tree this
// reader takes.
uint8_t* vfs_path(VfsWalk& walk, uint16_t parent, size_t name_length, size_t& length) {
  uint8_t* area = walk.path.data();
  size_t start = kVfsPath - 1;
  area[start] = 0;
  vfs_prepend(area, start, walk.name.data(), name_length);
  while (parent != kVfsTopLevel) {
    const uint8_t* row = walk.tree.find(parent);
    if (!row) objectionable();
    parent = le16(row + 2);
    const uint8_t* name = walk.tree.names.data() + le16(row + 4);
    if (start == 0) objectionable();
    area[--start] = '\\';
    vfs_prepend(area, start, name, strlen(reinterpret_cast<const char*>(name)));
  }
  length = kVfsPath - 1 - start;
  return area + start;
}

void vfs_records(Run& run, const File* directory, uint32_t records) {
  run.input.current = directory;
  int64_t directory_size = seek_input_end(run);
  VfsWalk walk;
  uint64_t position = 0;
  for (uint32_t i = 0; i < records; ++i) {
    run.input.current = directory;
    const uint8_t* head = read_strict_at(run, position, kVfsRecordHead);
    uint32_t offset = le32(head);
    uint32_t size = le32(head + 4);
    uint16_t parent = le16(head + 12);
    uint16_t id = le16(head + 16);
    uint8_t kind = head[22];
    uint32_t name_length = le32(head + 24);
    position += kVfsRecordHead + uint64_t{name_length};
    if (directory_size < 0 || position > static_cast<uint64_t>(directory_size)) premature_end();
    size_t n = vfs_name(run, walk, name_length);
    if (kind == kVfsDirectory) {
      walk.tree.add(id, parent, walk.name.data(), n);
      continue;
    }
    size_t length = 0;
    uint8_t* path = vfs_path(walk, parent, n, length);
    // The files' data lies in the container.
    run.input.current = &run.input.container;
    if (create_output(run, path, length + 1)) {
      copy_to_output(run,
                     method_piece(offset, size, kind == 0 ? Method::stored() : Method::zlib()));
    }
  }
  run.input.current = &run.input.container;
}

}  // namespace

void VFS(Run& run) {
  const uint8_t* header = probe_header(run, kVfsHeader);
  compare_signature(run, "VFSR");
  if (le32(header + 4) != 2) format_mismatch();
  uint32_t records = le32(header + 268);
  format_recognised(run);
  int64_t trailer = seek_input_from_end(run, -static_cast<int32_t>(kVfsTrailer));
  if (trailer < 0) format_mismatch();
  uint32_t block_size = le32(read_strict(run, kVfsTrailer) + 4);
  // A directory block larger than all that comes before the trailer was cut off.
  if (block_size > trailer) premature_end();
  uint64_t block = static_cast<uint64_t>(trailer) - block_size;

  const File* directory = decode_block(run, method_piece(block, block_size, Method::zlib()));
  if (!directory) return;
  vfs_records(run, directory, records);
  discard_temp_output(run);
}

}  // namespace kestrax
