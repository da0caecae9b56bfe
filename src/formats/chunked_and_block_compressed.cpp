// Containers that are more than a flat table: TANK (a tree of linked nodes, large files in
// zlib chunks; Dungeon Siege's own tanks give each compressed file its chunk size), VFS
// (a zlib-compressed directory at the end) and WOLF2 (zlib blocks that each hold a small
// directory and its files). The block-compressed formats are read by decompressing a
// block into the temporary output and reading that back.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// The reader's blocks can only be read back from a temporary output. One that cannot be
// made is reported on a line of its own, like an output file that cannot be created, so
// that a run which could extract nothing does not end as a success.
void temp_output_failed(Run& run) {
  int error = errno;
  const std::string& directory = run.output.directory;
  run.host.diagnose("a temporary file in " +
                    (directory.empty() ? std::string("the current directory") : directory) + ": " +
                    std::strerror(error));
  run.out("\r\n");
  open_new_output(run, File{});
}

// ---- TANK ----

constexpr uint32_t kTankHeader = 28;
constexpr uint32_t kTankEntryHead = 30;
constexpr uint32_t kTankNodeHead = 18;
constexpr uint32_t kTankInfoHead = 8;
constexpr uint32_t kTankChunkRecord = 16;
// A path must fit the IoBuffer; it is built in the first block of the list memory.
constexpr size_t kTankPath = kIoBufferSize;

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
uint8_t* tank_path(Run& run, uint32_t node_base, const TankFile& file, size_t& length) {
  uint8_t* area = run.list_memory.data();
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
  const uint8_t* r = read_strict_at(run, record, kTankChunkRecord);
  return {
      .decoded = le32(r), .packed = le32(r + 4), .extra = le32(r + 8), .at = data + le32(r + 12)};
}

// A chunk whose packed size is its decoded size is stored as it is; any other is one zlib
// stream, and where it is followed by raw bytes, those end the chunk.
void tank_copy_chunk(Run& run, const TankChunk& chunk, bool raw_after_stream) {
  if (chunk.packed == chunk.decoded) {
    select_stored(run);
  } else {
    select_decompress(run);
  }
  set_decoded_size(run, chunk.decoded);
  copy_from_sum(run, chunk.packed, chunk.at);
  if (chunk.extra != 0 && chunk.packed != chunk.decoded && raw_after_stream) {
    select_stored(run);
    set_decoded_size(run, chunk.extra);
    copy_from_sum(run, chunk.extra, chunk.at + chunk.packed);
  }
}

// A compressed file whose chunks add up to a total: chunks of one zlib stream each (or
// stored where packing gained nothing), some followed by bytes stored raw, all into the one
// output file. The total is tested after each chunk, so the first record is always read.
void tank_chunks(Run& run, const TankFile& file, uint64_t data) {
  uint32_t remaining = le32(read_strict_at(run, tank_info(file), kTankInfoHead));
  set_copy_closes_output(run, false);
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
  set_copy_closes_output(run, true);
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
    select_stored(run);
    copy_from_sum(run, 0, data);
    return;
  }
  const uint8_t* info = read_strict_at(run, tank_info(file), kTankInfoHead);
  uint32_t packed = le32(info);
  uint32_t chunk_size = le32(info + 4);
  if (chunk_size == 0) {
    select_decompress(run);
    set_decoded_size(run, file.size);
    copy_from_sum(run, packed, data);
    return;
  }
  uint32_t chunks = file.size / chunk_size + (file.size % chunk_size != 0 ? 1 : 0);
  set_copy_closes_output(run, false);
  uint64_t record = tank_info(file) + kTankInfoHead;
  for (uint32_t i = 0; i < chunks; ++i) {
    tank_copy_chunk(run, tank_chunk(run, record, data), true);
    record += kTankChunkRecord;
  }
  close_output(run);
  set_copy_closes_output(run, true);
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

// ---- VFS ----

constexpr uint32_t kVfsHeader = 272;
constexpr uint32_t kVfsTrailer = 8;
constexpr uint32_t kVfsRecordHead = 32;
constexpr uint16_t kVfsTopLevel = 0xFFFF;
constexpr uint8_t kVfsDirectory = 0xFF;
// The path is built in the first block of the list memory, a name read into the second.
constexpr size_t kVfsPath = kIoBufferSize;
constexpr size_t kVfsName = kListMemorySize - kVfsPath;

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

// The record's name into the second block of the list memory; it ends at its zero byte
// within its bytes. Returns its length.
size_t vfs_name(Run& run, uint32_t length) {
  uint8_t* name = run.list_memory.data() + kVfsPath;
  uint32_t taken = std::min<uint32_t>(length, kVfsName - 1);
  read_into(run, name, taken, true);
  name[taken] = 0;
  size_t n = strnlen(reinterpret_cast<const char*>(name), taken);
  // A name that goes on past what the list memory holds fits no path.
  if (n == taken && taken < length) objectionable();
  return n;
}

void vfs_prepend(uint8_t* area, size_t& start, const uint8_t* text, size_t length) {
  if (length > start) objectionable();
  start -= length;
  std::memcpy(area + start, text, length);
}

// The enclosing directories from the top level down, then the file's name (in the second
// block). A chain of parents that does not fit the path (as one that loops would make)
// is not a tree this reader takes.
uint8_t* vfs_path(Run& run, VfsTree& tree, uint16_t parent, size_t name_length, size_t& length) {
  uint8_t* area = run.list_memory.data();
  size_t start = kVfsPath - 1;
  area[start] = 0;
  vfs_prepend(area, start, area + kVfsPath, name_length);
  while (parent != kVfsTopLevel) {
    const uint8_t* row = tree.find(parent);
    if (!row) objectionable();
    parent = le16(row + 2);
    const uint8_t* name = tree.names.data() + le16(row + 4);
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
  VfsTree tree;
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
    size_t n = vfs_name(run, name_length);
    const uint8_t* name = run.list_memory.data() + kVfsPath;
    if (kind == kVfsDirectory) {
      tree.add(id, parent, name, n);
      continue;
    }
    if (kind == 0) {
      select_stored(run);
    } else {
      select_decompress(run);
    }
    size_t length = 0;
    uint8_t* path = vfs_path(run, tree, parent, n, length);
    run.input.current = &run.input.container;
    if (create_output(run, path, length + 1)) copy_to_output(run, size, offset);
  }
  run.input.current = &run.input.container;
}

// ---- WOLF2 ----

constexpr uint32_t kWolf2Signature = 300;
constexpr uint32_t kWolf2BlockHead = 12;
// A name record is a name of at most 259 bytes, its zero byte and the values A and B.
constexpr uint32_t kWolf2NameWindow = 268;
constexpr uint32_t kWolf2NameFields = 8;

struct Wolf2Tag {
  std::string_view tag;  // the block tag's bytes in container order
  std::string_view extension;
};
constexpr Wolf2Tag kWolf2Tags[] = {
    {"ODIV", "bik"},   {"RTXT", "dds"},   {"SDNS", "mp3"},     {"LEKS", "_skel.hkx"},
    {"XFGS", "GFX"},   {"CORP", "procb"}, {"FBBP", "MD5RBin"}, {"LDOM", "md5r"},
    {"SXKH", "hkx"},   {"RXKH", "hkx"},   {"AXKH", "hkx"},     {"STNE", "entities"},
    {"LCED", "decls"}, {"IARB", "brain"}, {"SSAA", "aas"},
};

const Wolf2Tag* wolf2_tag(const uint8_t* head) {
  for (const Wolf2Tag& t : kWolf2Tags) {
    if (std::memcmp(head, t.tag.data(), 4) == 0) return &t;
  }
  return nullptr;
}

uint64_t align4(uint64_t position) {
  return (position + 3) & ~uint64_t{3};
}

// The entries of one decompressed block, read back from the temporary output. Their data
// follows the name records, each entry at a multiple of 4.
void wolf2_entries(Run& run, const File* block, std::string_view extension) {
  run.input.current = block;
  uint32_t count = le32(read_strict_at(run, 0, 4));
  uint64_t position = 4;
  for (uint32_t i = 0; i < count; ++i) {
    position += read_terminated_entry(run, position, kWolf2NameWindow, kWolf2NameFields) + 1 +
                kWolf2NameFields;
  }
  uint64_t data = align4(position);
  position = 4;
  uint8_t* name = run.list_memory.data();
  for (uint32_t i = 0; i < count; ++i) {
    size_t length = read_terminated_entry(run, position, kWolf2NameWindow, kWolf2NameFields);
    position += length + 1 + kWolf2NameFields;
    const uint8_t* entry = run.io_buffer.data();
    uint32_t a = le32(entry + length + 1);
    uint32_t b = le32(entry + length + 5);
    uint32_t stored = std::min(a, b);
    if (a == b) {
      select_stored(run);
    } else {
      select_decompress(run);
    }
    size_t total = concat_texts(
        name, {std::string_view(reinterpret_cast<const char*>(entry), length), ".", extension});
    uint64_t at = data;
    data = align4(data + stored);
    if (create_output(run, name, total + 1)) copy_from_sum(run, stored, at);
  }
}

}  // namespace

void TANK(Run& run) {
  const uint8_t* h = probe_header(run, kTankHeader);
  bool dungeon_siege = std::memcmp(h, kDungeonSiegeTank.data(), kDungeonSiegeTank.size()) == 0;
  if (!dungeon_siege && std::memcmp(h, "SSg1", 4) != 0 && std::memcmp(h, "DSg2", 4) != 0) {
    format_mismatch();
  }
  format_recognised(run);
  init_zlib(run);
  uint32_t node_base = le32(h + 12);
  uint32_t index = le32(h + 16);
  uint32_t data_base = le32(h + 24);
  uint32_t count = le32(read_strict_at(run, index, 4));
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t at = le32(read_strict_at(run, uint64_t{index} + 4 + 4 * uint64_t{i}, 4));
    uint64_t entry = uint64_t{index} + at;
    const uint8_t* e = read_strict_at(run, entry, kTankEntryHead);
    TankFile file = {.entry = entry,
                     .parent = le32(e),
                     .size = le32(e + 4),
                     .data = le32(e + 8),
                     .format = le16(e + 24),
                     .name_length = le16(e + 28)};
    size_t length = 0;
    uint8_t* path = tank_path(run, node_base, file, length);
    if (dungeon_siege && file.format != kTankRaw && file.format != kTankZlib) {
      tank_not_decompressable(run, path, length);
      continue;
    }
    if (!create_output(run, path, length + 1)) continue;
    uint64_t data = uint64_t{data_base} + file.data;
    if (file.format == kTankRaw) {
      select_stored(run);
      copy_from_sum(run, file.size, data);
    } else if (dungeon_siege) {
      tank_zlib(run, file, data);
    } else {
      tank_chunks(run, file, data);
    }
  }
}

void VFS(Run& run) {
  const uint8_t* h = probe_header(run, kVfsHeader);
  compare_signature(run, "VFSR");
  if (le32(h + 4) != 2) format_mismatch();
  uint32_t records = le32(h + 268);
  format_recognised(run);
  init_zlib(run);
  select_decompress(run);
  int64_t trailer = seek_input_from_end(run, -static_cast<int32_t>(kVfsTrailer));
  if (trailer < 0) format_mismatch();
  uint32_t block_size = le32(read_strict(run, kVfsTrailer) + 4);
  // A directory block larger than all that comes before the trailer was cut off.
  if (block_size > trailer) premature_end();
  uint64_t block = static_cast<uint64_t>(trailer) - block_size;

  const File* directory = open_temp_output(run);
  if (!directory) {
    temp_output_failed(run);
    return;
  }
  copy_from_sum(run, block_size, block);
  vfs_records(run, directory, records);
  discard_temp_output(run);
}

void WOLF2(Run& run) {
  const uint8_t* h = probe_header(run, 4);
  if (le32(h) != kWolf2Signature) format_mismatch();
  int64_t end = seek_input_end(run);
  uint64_t size = end < 0 ? 0 : static_cast<uint64_t>(end);
  init_zlib(run);
  bool recognised = false;
  uint64_t position = 4;
  while (position < size) {
    ReadResult read = read_lenient_at(run, position, kWolf2BlockHead);
    const Wolf2Tag* tag = read.count == kWolf2BlockHead ? wolf2_tag(run.io_buffer.data()) : nullptr;
    // A later block that is not one of this format's still makes the container another's.
    if (!tag) format_mismatch();
    if (!recognised) {
      format_recognised(run);
      recognised = true;
    }
    uint32_t packed = le32(run.io_buffer.data() + 8);
    uint64_t data = position + kWolf2BlockHead;
    position = data + packed;
    select_decompress(run);
    const File* block = open_temp_output(run);
    if (!block) {
      temp_output_failed(run);
      continue;
    }
    copy_from_sum(run, packed, data);
    wolf2_entries(run, block, tag->extension);
    run.input.current = &run.input.container;
    discard_temp_output(run);
  }
  // A container of no blocks is one of this format without files.
  if (!recognised) format_recognised(run);
}

}  // namespace kestrax
