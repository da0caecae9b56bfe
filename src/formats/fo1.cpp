// Fallout 1 DAT files (all numbers big-endian):
//   header: directory count, 4 bytes, 0, 4 bytes
//   the directory names, each a length byte and its characters
//   per directory, in the same order: a 16-byte block head (its file count first), then
//   per file its name (length byte, characters) and a 16-byte record of flags, offset,
//   size and packed size
// A file lies stored, as one LZSS stream, or as a chain of blocks, each a 2-byte head
// (bit 15: stored, low 15 bits: length) and that many stored bytes or one LZSS member.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// A directory name and a file name of up to 255 characters each, the separator and the NUL.
constexpr size_t kFo1Path = 512;
constexpr size_t kFo1Name = 256;
// The kind of a file is the high nibble of its flags; the game sets the low bits itself
// when it opens a file, and reads flags of 0 as one LZSS stream.
constexpr uint32_t kFo1Kind = 0xF0;
constexpr uint32_t kFo1Lzss = 0x10;
constexpr uint32_t kFo1Stored = 0x20;
constexpr uint32_t kFo1Blocks = 0x40;
constexpr uint32_t kFo1Record = 16;
constexpr uint16_t kFo1StoredBlock = 0x8000;

// The create rewrites the path it is given, so each path is built afresh from the names
// kept beside it.
struct Fo1Names {
  std::array<uint8_t, kFo1Path> path;
  std::array<uint8_t, kFo1Name> directory;
  std::array<uint8_t, kFo1Name> file;
};

// What an LZSS member of these bytes decodes to, counted without decoding it.
uint64_t lzss_decoded_length(Run& run, uint64_t position, uint32_t length) {
  enum class Next : uint8_t { item, item_after_flag, length_byte };
  Next next = Next::item;
  unsigned flags = 0;
  uint64_t produced = 0;
  while (length > 0) {
    ReadResult read = read_lenient_at(run, position, std::min<uint32_t>(length, kIoBufferSize));
    if (read.count == 0) break;  // the copy meets the end of the container itself
    position += read.count;
    length -= read.count;
    const uint8_t* bytes = run.io_buffer.data();
    for (const uint8_t* byte = bytes; byte != bytes + read.count; ++byte) {
      if (next == Next::length_byte) {
        produced += (*byte & 0x0Fu) + 3;
        next = Next::item;
        continue;
      }
      if (next == Next::item) {
        flags >>= 1;
        if ((flags & 0x100) == 0) {
          flags = 0xFF00u | *byte;
          next = Next::item_after_flag;
          continue;
        }
      }
      if (flags & 1) {
        ++produced;
        next = Next::item;
      } else {
        next = Next::length_byte;
      }
    }
  }
  return produced;
}

// One output file from a chain of blocks, a piece each. The game ends the chain when the
// file's size is decoded; without a size the blocks with their 2-byte heads make up the
// packed size.
void copy_block_chain(Run& run, uint64_t position, uint32_t packed, uint32_t size) {
  uint32_t remaining = packed;
  uint64_t produced = 0;
  while (size != 0 ? produced < size : remaining > 0) {
    uint16_t head = be16(read_strict_at(run, position, 2));
    uint16_t length = head & 0x7FFF;
    bool stored = (head & kFo1StoredBlock) != 0;
    if (stored) {
      produced += length;
    } else if (size != 0) {
      produced += lzss_decoded_length(run, position + 2, length);
    }
    copy_piece(run, method_piece(position + 2, length, stored ? Method::stored() : Method::lzss()));
    position += 2u + length;
    // A block that overshoots the packed size still counts whole and ends the chain, so
    // a chain that does not add up cannot wander through the rest of the container.
    uint32_t used = 2u + length;
    remaining = used >= remaining ? 0 : remaining - used;
  }
  close_output(run);
}

}  // namespace

void FO1(Run& run) {
  const uint8_t* header = probe_header(run, 16);
  if (be32(header + 8) != 0) format_mismatch();
  format_recognised(run);
  uint16_t directories = static_cast<uint16_t>(be32(header));

  uint32_t block = 16;
  for (uint16_t d = 0; d < directories; ++d) read_counted_field(run, block, 1, true);

  Fo1Names names;
  uint8_t* path = names.path.data();
  uint32_t name_position = 16;
  for (uint16_t d = 0; d < directories; ++d) {
    uint32_t directory_length =
        read_counted_field(run, name_position, 1, true, names.directory.data(), kFo1Name);
    uint32_t files = be32(read_strict_at(run, block, 16));
    block += 16;
    for (uint32_t f = 0; f < files; ++f) {
      uint32_t name_length = read_counted_field(run, block, 1, true, names.file.data(), kFo1Name);
      std::memcpy(path, names.directory.data(), directory_length);
      path[directory_length] = '\\';
      std::memcpy(path + directory_length + 1, names.file.data(), name_length + 1);
      uint32_t record_at = block;
      block += kFo1Record;
      if (!create_output(run, path, kFo1Path)) continue;
      const uint8_t* record = read_strict_at(run, record_at, kFo1Record);
      uint32_t kind = be32(record) & kFo1Kind;
      uint32_t offset = be32(record + 4);
      uint32_t size = be32(record + 8);
      uint32_t packed = be32(record + 12);
      if (kind == 0) kind = kFo1Lzss;
      // A stream of no bytes cannot hold the file's bytes: they lie there as they are.
      if (kind == kFo1Lzss && packed == 0 && size != 0) kind = kFo1Stored;
      if (kind == kFo1Stored) {
        copy_to_output(run, stored_piece(offset, size));
      } else if (kind == kFo1Lzss) {
        // The whole file is one stream without block heads.
        copy_to_output(run, method_piece(offset, packed, Method::lzss(), size));
      } else if (kind == kFo1Blocks) {
        copy_block_chain(run, offset, packed, size);
      } else {
        objectionable();
      }
    }
  }
}

}  // namespace kestrax
