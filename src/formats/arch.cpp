// Monolith ARCH files:
//   header (48)      "LTAR" 3, name table size S, directories D, files F
//   name table       at 48, S bytes of zero-terminated texts, found by their position
//   file entries     at 48 + S, 32 bytes each: name, offset, stored size, decoded size
//   directory entries behind them, 16 bytes each: path, number of files; the file entries
//                    belong to the directories in order
// A file whose two sizes agree is stored; any other is a run of blocks from its offset:
// compressed size K (4), decoded size (4) and K bytes, a zlib stream or, when the two sizes
// agree, plain bytes; each block begins on a multiple of 4.
#include <array>
#include <cstring>
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kHeaderSize = 48;
// Each text of the name table is read within this many bytes.
constexpr uint32_t kTextWindow = 260;
// The directory's path, its backslash and the file's name, each text within its window.
constexpr size_t kPathRoom = 2 * kTextWindow + 1;

// The zero-terminated text at the position of the name table, at most kTextWindow - 1
// bytes; a text that the container ends in lies beyond it. Returns its length.
size_t arch_text(Run& run, uint64_t position, uint8_t* destination) {
  ReadResult read = read_lenient_at(run, position, kTextWindow);
  const uint8_t* text = run.io_buffer.data();
  if (!read.ok && std::memchr(text, 0, read.count) == nullptr) premature_end();
  size_t length = text_length(text, kTextWindow);
  std::memcpy(destination, text, length);
  destination[length] = 0;
  return length;
}

// The blocks of a file, each a piece of the output created last, which this closes.
void arch_blocks(Run& run, uint32_t offset, uint32_t stored) {
  uint64_t position = offset;
  uint64_t end = uint64_t{offset} + stored;
  while (position < end) {
    const uint8_t* block = read_strict_at(run, position, 8);
    uint32_t packed = le32(block);
    Method method = packed == le32(block + 4) ? Method::stored() : Method::zlib();
    uint64_t data = position + 8;
    copy_piece(run, method_piece(data, packed, method));
    position = (data + packed + 3) & ~uint64_t{3};
  }
  close_output(run);
}

// A directory's path stays for all its files; each file's path is built afresh behind it,
// since the create rewrites the path it is given.
struct ArchPaths {
  std::array<uint8_t, kPathRoom> directory;
  std::array<uint8_t, kPathRoom> file;
};

}  // namespace

void ARCH(Run& run) {
  const uint8_t* header = probe_header(run, kHeaderSize);
  compare_signature(run, std::string_view("LTAR\x03\x00\x00\x00", 8));
  format_recognised(run);
  uint32_t names_size = le32(header + 8);
  uint32_t directories = le32(header + 12);
  uint32_t files = le32(header + 16);
  uint64_t file_cursor = kHeaderSize + uint64_t{names_size};
  uint64_t directory_cursor = file_cursor + 32 * uint64_t{files};

  ArchPaths paths;
  for (uint32_t d = 0; d < directories; ++d) {
    const uint8_t* directory = read_strict_at(run, directory_cursor, 16);
    directory_cursor += 16;
    uint32_t in_directory = le32(directory + 12);
    if (in_directory == 0) continue;
    size_t length = arch_text(run, kHeaderSize + uint64_t{le32(directory)}, paths.directory.data());
    if (length > 0 && paths.directory[length - 1] != '\\') paths.directory[length++] = '\\';
    for (uint32_t f = 0; f < in_directory; ++f) {
      const uint8_t* file = read_strict_at(run, file_cursor, 32);
      file_cursor += 32;
      uint32_t name = le32(file);
      uint32_t offset = le32(file + 4);
      uint32_t stored = le32(file + 12);
      uint32_t decoded = le32(file + 20);
      std::memcpy(paths.file.data(), paths.directory.data(), length);
      arch_text(run, kHeaderSize + uint64_t{name}, paths.file.data() + length);
      if (!create_output(run, paths.file.data(), kPathRoom)) continue;
      if (stored == decoded) {
        copy_to_output(run, stored_piece(offset, stored));
      } else {
        arch_blocks(run, offset, stored);
      }
    }
  }
}

}  // namespace kestrax
