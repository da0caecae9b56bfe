// Gas Powered Games' tanks:
//
//   header: signature, ..., node base (12), file index (16), data base (24)
//   nodes at node base + n: parent node, ..., name length (16), name; the top node has none
//   file index: count, then each entry's place from the index; an entry holds its parent
//     node, size, data place, format (24) and name length (28), the name, and for a
//     compressed file, at a multiple of 4 behind the name, its compression information
//   data at data base + each file's data place
//
// A compressed file is a table of chunks: each chunk one zlib stream (or stored where
// packing gained nothing), some followed by bytes stored raw. Dungeon Siege's own tanks
// ("DSigTank") count their chunks from the file's size and the chunk size, and name
// formats the program cannot decode.
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

constexpr uint32_t kTankHeader = 28;
constexpr uint32_t kTankEntryHead = 30;
constexpr uint32_t kTankNodeHead = 18;
constexpr uint32_t kTankInfoHead = 8;
constexpr uint32_t kTankChunkRecord = 16;
// A path must fit the IoBuffer.
constexpr size_t kTankPath = kIoBufferSize;
using TankPathArea = std::array<uint8_t, kTankPath>;

struct TankFile {
  uint64_t entry;  // where the file entry lies
  uint32_t parent;
  uint32_t size;
  uint32_t data;
  uint16_t format;  // 0 stored; other values are compressed
  uint16_t name_length;
};

// Reads `length` name bytes in front of the path built so far, which ends at `start`.
void tank_prepend(Run& run, uint8_t* area, size_t& start, uint64_t at, uint16_t length) {
  if (length >= start) objectionable();
  start -= length;
  if (!run.input.current->seek(at)) read_error();
  read_into(run, area + start, length, true);
}

// The enclosing nodes' names from the outermost down, then the file's own name. The path
// is built backwards from the end of its area, so that each node is read once; a path that
// does not fit (as a chain of nodes that loops would make) is not a tree this reader takes.
uint8_t* tank_path(Run& run, TankPathArea& path_area, uint32_t node_base, const TankFile& file,
                   size_t& length) {
  uint8_t* area = path_area.data();
  size_t start = kTankPath - 1;
  area[start] = 0;
  tank_prepend(run, area, start, file.entry + kTankEntryHead, file.name_length);
  uint32_t parent = file.parent;
  while (parent != 0) {
    uint64_t node = uint64_t{node_base} + parent;
    const uint8_t* head = read_strict_at(run, node, kTankNodeHead);
    uint32_t above = le32(head);
    uint16_t name_length = le16(head + 16);
    // The top node, the one without a parent, gives no part of the path.
    if (above != 0) {
      if (start == 0) objectionable();
      area[--start] = '\\';
      tank_prepend(run, area, start, node + kTankNodeHead, name_length);
    }
    parent = above;
  }
  length = kTankPath - 1 - start;
  return area + start;
}

// The compression information follows the name, its zero byte and filler to 4 bytes.
uint64_t tank_info(const TankFile& file) {
  return file.entry + ((uint32_t{file.name_length} + 34) & ~3u);
}

struct TankChunk {
  uint32_t decoded;
  uint32_t packed;
  uint32_t extra;  // bytes stored raw behind the packed ones
  uint64_t at;
};

TankChunk tank_chunk(Run& run, uint64_t record, uint64_t data) {
  const uint8_t* fields = read_strict_at(run, record, kTankChunkRecord);
  return {.decoded = le32(fields),
          .packed = le32(fields + 4),
          .extra = le32(fields + 8),
          .at = data + le32(fields + 12)};
}

// A chunk whose packed size is its decoded size is stored as it is; any other is one zlib
// stream, and where it is followed by raw bytes, those end the chunk. Each is a piece of
// the file of its own, with the size it decodes to.
void tank_copy_chunk(Run& run, const TankChunk& chunk, bool raw_after_stream) {
  bool stored = chunk.packed == chunk.decoded;
  copy_piece(run, method_piece(chunk.at, chunk.packed, stored ? Method::stored() : Method::zlib(),
                               chunk.decoded));
  if (chunk.extra != 0 && !stored && raw_after_stream) {
    copy_piece(run,
               method_piece(chunk.at + chunk.packed, chunk.extra, Method::stored(), chunk.extra));
  }
}

// A compressed file whose chunks add up to a total: chunks of one zlib stream each (or
// stored where packing gained nothing), some followed by bytes stored raw, all into the one
// output file. The total is tested after each chunk, so the first record is always read.
void tank_chunks(Run& run, const TankFile& file, uint64_t data) {
  uint32_t remaining = le32(read_strict_at(run, tank_info(file), kTankInfoHead));
  uint64_t record = tank_info(file) + kTankInfoHead;
  do {
    TankChunk chunk = tank_chunk(run, record, data);
    record += kTankChunkRecord;
    // A chunk that overshoots what is left of the total does not belong to the file: the
    // sizes do not add up, and the file ends with the chunks before it.
    uint64_t used = uint64_t{chunk.packed} + chunk.extra;
    if (used > remaining) break;
    tank_copy_chunk(run, chunk, chunk.packed < chunk.decoded);
    remaining -= static_cast<uint32_t>(used);
  } while (remaining != 0);
  close_output(run);
}

// ---- Dungeon Siege's tanks ----

constexpr std::string_view kDungeonSiegeTank = "DSigTank";
constexpr uint16_t kTankRaw = 0;
constexpr uint16_t kTankZlib = 1;

// A zlib-compressed file of a Dungeon Siege tank: its packed size and the size of its
// chunks, then one record per chunk; a chunk size of 0 makes the whole file one stream.
void tank_zlib(Run& run, const TankFile& file, uint64_t data) {
  // An empty file has nothing to decode, and needs no compression information.
  if (file.size == 0) {
    copy_to_output(run, stored_piece(data, 0));
    return;
  }
  const uint8_t* info = read_strict_at(run, tank_info(file), kTankInfoHead);
  uint32_t packed = le32(info);
  uint32_t chunk_size = le32(info + 4);
  if (chunk_size == 0) {
    copy_to_output(run, method_piece(data, packed, Method::zlib(), file.size));
    return;
  }
  uint32_t chunks = file.size / chunk_size + (file.size % chunk_size != 0 ? 1 : 0);
  uint64_t record = tank_info(file) + kTankInfoHead;
  for (uint32_t i = 0; i < chunks; ++i) {
    tank_copy_chunk(run, tank_chunk(run, record, data), true);
    record += kTankChunkRecord;
  }
  close_output(run);
}

// A file in a format the program cannot undo (LZO, or one unknown) is named and counted,
// and no output is made for it.
void tank_not_decompressable(Run& run, const uint8_t* path, size_t length) {
  std::string_view name(reinterpret_cast<const char*>(path), length);
  if (!is_selected(run, name)) return;
  std::string& line = run.scratch_line;
  line.assign("\r\n");
  append_shown_name(run, line, name);
  line += kCompressedNoticeText;
  run.out(line);
  ++run.stats.not_decompressable;
}

}  // namespace

void TANK(Run& run) {
  const uint8_t* header = probe_header(run, kTankHeader);
  bool dungeon_siege = std::memcmp(header, kDungeonSiegeTank.data(), kDungeonSiegeTank.size()) == 0;
  if (!dungeon_siege && std::memcmp(header, "SSg1", 4) != 0 &&
      std::memcmp(header, "DSg2", 4) != 0) {
    format_mismatch();
  }
  format_recognised(run);
  uint32_t node_base = le32(header + 12);
  uint32_t index = le32(header + 16);
  uint32_t data_base = le32(header + 24);
  TankPathArea path_area;
  uint32_t count = le32(read_strict_at(run, index, 4));
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t at = le32(read_strict_at(run, uint64_t{index} + 4 + 4 * uint64_t{i}, 4));
    uint64_t entry = uint64_t{index} + at;
    const uint8_t* head = read_strict_at(run, entry, kTankEntryHead);
    TankFile file = {.entry = entry,
                     .parent = le32(head),
                     .size = le32(head + 4),
                     .data = le32(head + 8),
                     .format = le16(head + 24),
                     .name_length = le16(head + 28)};
    size_t length = 0;
    uint8_t* path = tank_path(run, path_area, node_base, file, length);
    if (dungeon_siege && file.format != kTankRaw && file.format != kTankZlib) {
      tank_not_decompressable(run, path, length);
      continue;
    }
    if (!create_output(run, path, length + 1)) continue;
    uint64_t data = uint64_t{data_base} + file.data;
    if (file.format == kTankRaw) {
      copy_to_output(run, stored_piece(data, file.size));
    } else if (dungeon_siege) {
      tank_zlib(run, file, data);
    } else {
      tank_chunks(run, file, data);
    }
  }
}

}  // namespace kestrax
