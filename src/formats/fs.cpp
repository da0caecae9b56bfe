// FS files of the games by Havok/Cauldron (little-endian):
//   byte 0: 0; the last 4 bytes: the offset of the directory head
//   directory head, 24 bytes: at 8 the length of the directory-name block, at 12 the
//   number of directory names, at 16 the length of the file-name block, at 20 the number
//   of files; then both name blocks (zero-terminated names) and 16-byte file entries:
//   offset, stored length, 4 bytes, directory number, compression
// A compressed file is a table of 8-byte block heads at its offset: the block's position
// relative to the file, 2 bytes, its compressed length (0: a stored block of 16384 bytes).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "core/run.h"
#include "decompress/lzss.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// Without memory for its name blocks the reader reports it and stops, leaving the run to
// end normally.
constexpr std::string_view kFsNoMemory = "Not enough memory!\r\n";
constexpr size_t kFsHalf = 65536;
constexpr uint32_t kFsStoredBlock = 16384;
constexpr uint32_t kFsBlockHead = 8;
constexpr uint32_t kFsEntry = 16;
// Longer paths than this cannot be created by any host.
constexpr size_t kFsPath = 16000;

// Reads count bytes of a block; a container that ends inside it still gives up the bytes
// it has, which are written before the run ends.
uint32_t read_block(Run& run, uint8_t* into, uint64_t position, uint32_t count, bool& short_read) {
  run.input.current->seek(position);
  ReadResult read = read_into(run, into, count, false);
  short_read = !read.ok;
  return read.count;
}

// A file stored as a table of blocks, each decoded in memory on its own.
class FsBlockTable final : public OwnMethod {
 public:
  const char* name() const override { return "fs-blocks"; }
  const char* listed_method() const override { return "lzss"; }
  char mark() const override { return 'L'; }

  void decode(Run& run, const Piece& piece) const override {
    // Two halves: the compressed block, the decoded block.
    auto work = std::make_unique_for_overwrite<uint8_t[]>(2 * kFsHalf);
    uint8_t* packed = work.get();
    uint8_t* decoded = work.get() + kFsHalf;
    uint64_t head_at = piece.offset;
    uint64_t remaining = piece.size;
    while (remaining > 0) {
      const uint8_t* head = read_strict_at(run, head_at, kFsBlockHead);
      uint64_t data = piece.offset + le32(head);
      uint16_t compressed = le16(head + 6);
      bool short_read = false;
      if (compressed == 0) {
        uint32_t got = read_block(run, packed, data, kFsStoredBlock, short_read);
        write_output(run, packed, got);
      } else {
        uint32_t got = read_block(run, packed, data, compressed, short_read);
        uint16_t out =
            decode_block(decoded, 0xFFFF, packed, static_cast<uint16_t>(got), run.io_buffer.data());
        write_output(run, decoded, out);
      }
      if (short_read) premature_end();
      head_at += kFsBlockHead;
      // Block tables that overshoot the stored length end with that block, rather than
      // taking the wrapped-around count as the length of the rest.
      uint32_t used = (compressed == 0 ? kFsStoredBlock : compressed) + kFsBlockHead;
      remaining = used >= remaining ? 0 : remaining - used;
    }
  }
};

}  // namespace

void FS(Run& run) {
  if (read_strict(run, 1)[0] != 0) format_mismatch();
  format_recognised(run);

  int64_t size = seek_input_end(run);
  if (size < 4) premature_end();
  uint32_t header_at = le32(read_strict_at(run, static_cast<uint64_t>(size - 4), 4));
  const uint8_t* header = read_strict_at(run, header_at, 24);
  uint32_t directory_block = le32(header + 8);
  uint16_t directory_count = static_cast<uint16_t>(le32(header + 12));
  uint32_t name_block = le32(header + 16);
  uint32_t file_count = le32(header + 20);

  // Name blocks that reach past the container could not be read anyway.
  uint64_t entries = uint64_t{header_at} + 24 + directory_block + name_block;
  if (entries > static_cast<uint64_t>(size)) premature_end();
  // Both blocks with a NUL of our own behind each, so that no name runs off its block.
  size_t names_size = size_t{directory_block} + name_block + 2;
  std::unique_ptr<uint8_t[]> names(new (std::nothrow) uint8_t[names_size]);
  std::unique_ptr<uint32_t[]> directory_names(new (std::nothrow) uint32_t[directory_count + 1]);
  if (!names || !directory_names) {
    run.out(kFsNoMemory);
    return;
  }
  uint8_t* directories = names.get();
  uint8_t* file_names = directories + directory_block + 1;
  read_into(run, directories, directory_block, true);
  directories[directory_block] = 0;
  read_into(run, file_names, name_block, true);
  file_names[name_block] = 0;

  // Where each numbered directory name starts; names missing from the block are empty.
  uint32_t at = 0;
  for (uint32_t d = 0; d < directory_count; ++d) {
    directory_names[d] = at;
    while (at < directory_block && directories[at] != 0) ++at;
    if (at < directory_block) ++at;
  }

  const Method block_table = Method::make<FsBlockTable>();
  std::vector<uint8_t> path(kFsPath);
  uint32_t cursor = 0;
  for (uint32_t i = 0; i < file_count; ++i) {
    const uint8_t* entry = read_strict_at(run, entries + uint64_t{kFsEntry} * i, kFsEntry);
    uint32_t offset = le32(entry);
    uint32_t length = le32(entry + 4);
    uint16_t directory = le16(entry + 12);
    bool compressed = le16(entry + 14) != 0;
    if (directory >= directory_count) {
      run.out("Directory structure damaged?\r\n");
      return;
    }
    const uint8_t* directory_name = directories + directory_names[directory];
    const uint8_t* file_name = file_names + cursor;
    size_t directory_length = std::strlen(reinterpret_cast<const char*>(directory_name));
    size_t name_length = std::strlen(reinterpret_cast<const char*>(file_name));
    cursor = static_cast<uint32_t>(std::min<uint64_t>(cursor + name_length + 1, name_block));
    directory_length = std::min(directory_length, kFsPath / 2 - 1);
    name_length = std::min(name_length, kFsPath / 2 - 1);
    std::memcpy(path.data(), directory_name, directory_length);
    path[directory_length] = '\\';
    std::memcpy(path.data() + directory_length + 1, file_name, name_length);
    path[directory_length + 1 + name_length] = 0;
    if (!create_output(run, path.data(), kFsPath)) continue;
    copy_to_output(
        run, compressed ? method_piece(offset, length, block_table) : stored_piece(offset, length));
  }
}

}  // namespace kestrax
