// Containers whose files are LZSS-compressed: as a chain of blocks (FO1), as a table of
// blocks decoded in memory (FS), or as one position-shifted stream per file (NANCY).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "core/run.h"
#include "decompress/lzss.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// ---- FO1 ----

// A directory name and a file name of up to 255 characters each, the separator and the NUL.
constexpr size_t kFo1Path = 512;
constexpr size_t kFo1Name = 256;
// The kind of a file is the high nibble of its flags; the game sets the low bits itself
// when it opens a file, and reads flags of 0 as one LZSS stream.
constexpr uint32_t kFo1Kind = 0xF0;
constexpr uint32_t kFo1Lzss = 0x10;
constexpr uint32_t kFo1Stored = 0x20;
constexpr uint32_t kFo1Blocks = 0x40;

// What an LZSS member of these bytes decodes to, counted without decoding it.
uint64_t lzss_decoded_length(Run& run, uint64_t position, uint32_t length) {
  enum class Next : uint8_t { item, item_after_flag, length_byte };
  Next next = Next::item;
  unsigned flags = 0;
  uint64_t produced = 0;
  while (length > 0) {
    ReadResult r = read_lenient_at(run, position, std::min<uint32_t>(length, kIoBufferSize));
    if (r.count == 0) break;  // the copy meets the end of the container itself
    position += r.count;
    length -= r.count;
    for (const uint8_t* p = run.io_buffer.data(); p != run.io_buffer.data() + r.count; ++p) {
      if (next == Next::length_byte) {
        produced += (*p & 0x0Fu) + 3;
        next = Next::item;
        continue;
      }
      if (next == Next::item) {
        flags >>= 1;
        if ((flags & 0x100) == 0) {
          flags = 0xFF00u | *p;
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

// One output file from a chain of blocks, each stored or one LZSS member. The game ends
// the chain when the file's size is decoded; without a size the blocks with their 2-byte
// headers make up the packed size.
void fo1_block_chain(Run& run, uint32_t position, uint32_t packed, uint32_t size) {
  set_copy_closes_output(run, false);
  uint32_t remaining = packed;
  uint64_t produced = 0;
  while (size != 0 ? produced < size : remaining > 0) {
    uint16_t header = be16(read_strict_at(run, position, 2));
    uint16_t length = header & 0x7FFF;
    if (header & 0x8000) {
      select_stored(run);
      produced += length;
    } else {
      select_decompress(run);
      if (size != 0) produced += lzss_decoded_length(run, uint64_t{position} + 2, length);
    }
    set_member_size(run, length);
    copy_to_output(run, length, position + 2);
    position += 2u + length;
    // A block that overshoots the packed size still counts whole and ends the chain, so
    // a chain that does not add up cannot wander through the rest of the container.
    uint32_t used = 2u + length;
    remaining = used >= remaining ? 0 : remaining - used;
  }
  close_output(run);
  set_copy_closes_output(run, true);
}

// ---- FS ----

// Without its work memory the reader reports it and stops, leaving the run to end normally.
constexpr std::string_view kFsNoMemory = "Not enough memory!\r\n";
constexpr size_t kFsHalf = 65536;
constexpr uint32_t kFsStoredBlock = 16384;

struct FsFile {
  uint8_t* work;  // two halves: compressed block, decoded block
  uint32_t offset;
  uint32_t length;
};

// Reads count bytes of a block; a container that ends inside it still gives up the bytes
// it has, which are written before the run ends.
uint32_t fs_read_block(Run& run, uint8_t* into, uint64_t position, uint32_t count,
                       bool& short_read) {
  run.input.current->seek(position);
  ReadResult r = read_into(run, into, count, false);
  short_read = !r.ok;
  return r.count;
}

void fs_block_table(Run& run, void* context) {
  const FsFile& file = *static_cast<const FsFile*>(context);
  uint8_t* packed = file.work;
  uint8_t* decoded = file.work + kFsHalf;
  uint64_t header = file.offset;
  uint32_t remaining = file.length;
  while (remaining > 0) {
    const uint8_t* h = read_strict_at(run, header, 8);
    uint64_t data = uint64_t{file.offset} + le32(h);
    uint16_t compressed = le16(h + 6);
    bool short_read = false;
    if (compressed == 0) {
      uint32_t n = fs_read_block(run, packed, data, kFsStoredBlock, short_read);
      write_output(run, packed, n);
    } else {
      uint32_t n = fs_read_block(run, packed, data, compressed, short_read);
      uint16_t out =
          decode_block(decoded, 0xFFFF, packed, static_cast<uint16_t>(n), run.io_buffer.data());
      write_output(run, decoded, out);
    }
    if (short_read) premature_end();
    header += 8;
    // Block tables that overshoot the stored length end with that block, rather than
    // taking the wrapped-around count as the length of the rest.
    uint32_t used = (compressed == 0 ? kFsStoredBlock : compressed) + 8u;
    remaining = used >= remaining ? 0 : remaining - used;
  }
}

// ---- NANCY ----

constexpr uint32_t kNancyTree = 2080;
constexpr uint16_t kNancyTreeEntry = 94;
constexpr uint16_t kNancyFileEntry = 37;
constexpr size_t kNancyName = 33;

// Every compressed byte was raised by its position in the file's stream; the position
// counts from 0 at the first byte of each file.
uint8_t nancy_unshift(void* context, uint8_t byte) {
  uint8_t& position = *static_cast<uint8_t*>(context);
  return static_cast<uint8_t>(byte - position++);
}
void nancy_unshift_span(void* context, const uint8_t* in, uint8_t* out, size_t n) {
  uint8_t& position = *static_cast<uint8_t*>(context);
  uint8_t p = position;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] - p++);
  position = p;
}

struct Nancy {
  bool compressed;
  uint8_t shift = 0;
};

// A file's copy: each compressed file is one LZSS member of exactly its stored size.
void nancy_prepare(Run& run, Nancy& nancy, uint32_t size) {
  if (!nancy.compressed) return;
  nancy.shift = 0;
  set_member_size(run, size);
}

void nancy_single_file(Run& run, Nancy& nancy) {
  // The output is named after the container itself, without its directory.
  std::string_view container = container_file_name(run);
  uint8_t* name = run.list_memory.data();
  size_t length = std::min(container.size(), kListMemorySize - 5);
  std::memcpy(name, container.data(), length);
  std::memcpy(name + length, ".DAT", 5);
  if (!create_output(run, name, 260)) return;
  uint32_t size = le32(read_strict_at(run, nancy.compressed ? 76 : 44, 4));
  nancy_prepare(run, nancy, size);
  copy_to_output(run, size, nancy.compressed ? 81 : 48);
}

// ---- NANCY: the trees and files of "CIF TREE WayneSikes" / "CIF FILE WayneSikes" ----

// Where an entry's fields lie in each layout; each entry says whether its file is stored
// (1) or compressed and position-shifted (2).
struct CifLayout {
  uint16_t entry_size;
  uint16_t name_width;
  uint16_t compression_at;
  uint16_t offset_at;
  uint16_t size_at;
  uint16_t packed_at;
};
constexpr CifLayout kCifTree20 = {38, 9, 18, 19, 23, 31};
constexpr CifLayout kCifShortNames = {70, 9, 50, 51, 55, 63};
constexpr CifLayout kCifLongNames = {94, 33, 74, 75, 79, 87};
constexpr CifLayout kCifOffsetFirst = {94, 33, 80, 35, 81, 89};
constexpr uint8_t kCifCompressed = 2;

// The number at the offset, if the container holds it.
std::optional<uint32_t> probe_le(Run& run, uint64_t offset, uint32_t width) {
  if (read_lenient_at(run, offset, width).count != width) return std::nullopt;
  const uint8_t* b = run.io_buffer.data();
  return width == 2 ? le16(b) : le32(b);
}

// Version 2.1 trees come in three layouts that only the first entries tell apart: the
// index fields of entries 1 and 2 where entries of 70 bytes put them (a container cut
// before the second of them is judged by the first), then whether the first entry has a
// data offset and a next entry where the later games put them.
const CifLayout& cif_tree_layout(Run& run, uint16_t minor) {
  if (minor == 0) return kCifTree20;
  if (minor > 1) return kCifOffsetFirst;
  std::optional<uint32_t> second = probe_le(run, 2159, 2);
  std::optional<uint32_t> third = probe_le(run, 2229, 2);
  if (second == 1u && (!third || third == 2u)) return kCifShortNames;
  if (probe_le(run, 2115, 4).value_or(0) != 0 && probe_le(run, 2119, 2).value_or(0) != 0) {
    return kCifOffsetFirst;
  }
  return kCifLongNames;
}

void cif_prepare(Run& run, uint8_t& shift, bool compressed, uint32_t packed, uint32_t size) {
  if (!compressed) return;
  shift = 0;
  set_member_size(run, packed);
  set_decoded_size(run, size);
}

void nancy_wayne_sikes(Run& run, const uint8_t* header, bool tree) {
  uint16_t minor = le16(header + 26);
  if (le16(header + 24) != 2 || minor > 3) format_mismatch();
  uint16_t count = le16(header + 28);
  uint8_t shift = 0;
  set_lzss_input_transform(run, {nancy_unshift, &shift});
  init_lzss(run);
  format_recognised(run);

  if (!tree) {
    // One file, its fields in the header; named after the container.
    std::string_view container = container_file_name(run);
    uint8_t* name = run.list_memory.data();
    size_t length = std::min(container.size(), kListMemorySize - 5);
    std::memcpy(name, container.data(), length);
    std::memcpy(name + length, ".DAT", 5);
    if (!create_output(run, name, 260)) return;
    uint32_t fields = minor == 0 ? 35 : 67;
    const uint8_t* f = read_strict_at(run, fields, 13);
    bool compressed = f[0] == kCifCompressed;
    uint32_t size = le32(f + 1);
    uint32_t packed = le32(f + 9);
    if (compressed) {
      select_decompress(run);
    } else {
      select_stored(run);
    }
    cif_prepare(run, shift, compressed, packed, size);
    copy_to_output(run, compressed ? packed : size, fields + 14);
    return;
  }

  const CifLayout& layout = cif_tree_layout(run, minor);
  uint32_t directory = minor == 0 ? 2078 : 2080;
  walk_items(run, count, [&](uint32_t i, Item& item) {
    uint8_t* entry =
        read_strict_at(run, directory + uint64_t{layout.entry_size} * i, layout.entry_size);
    bool compressed = entry[layout.compression_at] == kCifCompressed;
    uint32_t size = le32(entry + layout.size_at);
    uint32_t packed = le32(entry + layout.packed_at);
    item = {.name = entry,
            .name_width = layout.name_width,
            .offset = le32(entry + layout.offset_at),
            .size = compressed ? packed : size,
            .method = compressed ? Method::lzss() : Method::stored()};
    cif_prepare(run, shift, compressed, packed, size);
    return true;
  });
}

void nancy_file_directory(Run& run, Nancy& nancy) {
  int64_t size = seek_input_end(run);
  if (size < 4) premature_end();
  uint32_t distance = le32(read_strict_at(run, static_cast<uint64_t>(size - 4), 4));
  if (distance > size - 4) premature_end();
  uint32_t directory = static_cast<uint32_t>(size - 4 - distance);
  uint32_t count = le32(read_strict_at(run, directory, 4));
  walk_items(run, count, [&](uint32_t i, Item& item) {
    bool last = i + 1 == count;
    // The next entry gives this file's end; a directory cut off before it ends the run
    // instead of producing a file of made-up length.
    uint64_t position = uint64_t{directory} + 4 + uint64_t{kNancyFileEntry} * i;
    uint8_t* entry = read_strict_at(run, position, (last ? 1u : 2u) * kNancyFileEntry);
    uint32_t offset = le32(entry + 33);
    uint32_t end = last ? directory : le32(entry + kNancyFileEntry + 33);
    item = {.name = entry, .name_width = kNancyName, .offset = offset, .size = end - offset};
    nancy_prepare(run, nancy, item.size);
    return true;
  });
}

}  // namespace

void FO1(Run& run) {
  const uint8_t* h = probe_header(run, 16);
  if (be32(h + 8) != 0) format_mismatch();
  format_recognised(run);
  init_lzss(run);
  uint16_t directories = static_cast<uint16_t>(be32(h));

  uint32_t block = 16;
  for (uint16_t d = 0; d < directories; ++d) read_counted_field(run, block, 1, true);

  // Path, directory name and file name each have their own place in the list memory: the
  // create service rewrites the path it is given, so each path is built afresh.
  uint8_t* path = run.list_memory.data();
  uint8_t* directory = path + kFo1Path;
  uint8_t* file_name = directory + kFo1Name;
  uint32_t name_position = 16;
  for (uint16_t d = 0; d < directories; ++d) {
    uint32_t directory_length =
        read_counted_field(run, name_position, 1, true, directory, kFo1Name);
    uint32_t files = be32(read_strict_at(run, block, 16));
    block += 16;
    for (uint32_t f = 0; f < files; ++f) {
      uint32_t name_length = read_counted_field(run, block, 1, true, file_name, kFo1Name);
      std::memcpy(path, directory, directory_length);
      path[directory_length] = '\\';
      std::memcpy(path + directory_length + 1, file_name, name_length + 1);
      uint32_t record = block;
      block += 16;
      if (!create_output(run, path, kFo1Path)) continue;
      const uint8_t* r = read_strict_at(run, record, 16);
      uint32_t kind = be32(r) & kFo1Kind;
      uint32_t offset = be32(r + 4);
      uint32_t size = be32(r + 8);
      uint32_t packed = be32(r + 12);
      if (kind == 0) kind = kFo1Lzss;
      // A stream of no bytes cannot hold the file's bytes: they lie there as they are.
      if (kind == kFo1Lzss && packed == 0 && size != 0) kind = kFo1Stored;
      if (kind == kFo1Stored) {
        select_stored(run);
        copy_to_output(run, size, offset);
      } else if (kind == kFo1Lzss) {
        // The whole file is one stream without block headers.
        select_decompress(run);
        set_member_size(run, packed);
        set_decoded_size(run, size);
        copy_to_output(run, packed, offset);
      } else if (kind == kFo1Blocks) {
        fo1_block_chain(run, offset, packed, size);
      } else {
        objectionable();
      }
    }
  }
}

void FS(Run& run) {
  if (read_strict(run, 1)[0] != 0) format_mismatch();
  format_recognised(run);
  // Blocks are decoded in memory, not by the streaming decoder; it is initialised only so
  // that a listing marks block tables as LZSS-compressed.
  init_lzss(run);

  std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[2 * kFsHalf]);
  if (!work) {
    run.out(kFsNoMemory);
    return;
  }
  int64_t size = seek_input_end(run);
  if (size < 4) premature_end();
  uint32_t header = le32(read_strict_at(run, static_cast<uint64_t>(size - 4), 4));
  const uint8_t* h = read_strict_at(run, header, 24);
  uint32_t directory_block = le32(h + 8);
  uint16_t directory_count = static_cast<uint16_t>(le32(h + 12));
  uint32_t name_block = le32(h + 16);
  uint32_t file_count = le32(h + 20);

  // Name blocks that reach past the container could not be read anyway.
  uint64_t entries = uint64_t{header} + 24 + directory_block + name_block;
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

  uint8_t* path = run.list_memory.data();
  uint32_t cursor = 0;
  for (uint32_t i = 0; i < file_count; ++i) {
    const uint8_t* e = read_strict_at(run, entries + uint64_t{16} * i, 16);
    FsFile file{work.get(), le32(e), le32(e + 4)};
    uint16_t directory = le16(e + 12);
    bool compressed = le16(e + 14) != 0;
    if (directory >= directory_count) {
      run.out("Directory structure damaged?\r\n");
      return;
    }
    const uint8_t* directory_name = directories + directory_names[directory];
    const uint8_t* file_name = file_names + cursor;
    size_t directory_length = std::strlen(reinterpret_cast<const char*>(directory_name));
    size_t name_length = std::strlen(reinterpret_cast<const char*>(file_name));
    cursor = static_cast<uint32_t>(std::min<uint64_t>(cursor + name_length + 1, name_block));
    // Longer paths than the list memory holds cannot be created by any host.
    directory_length = std::min(directory_length, kListMemorySize / 2 - 1);
    name_length = std::min(name_length, kListMemorySize / 2 - 1);
    std::memcpy(path, directory_name, directory_length);
    path[directory_length] = '\\';
    std::memcpy(path + directory_length + 1, file_name, name_length);
    path[directory_length + 1 + name_length] = 0;
    if (!create_output(run, path, kListMemorySize)) continue;
    if (!compressed) {
      select_stored(run);
      copy_to_output(run, file.length, file.offset);
    } else {
      select_decompress(run);
      copy_by_reader(run, file.length, file.offset, {fs_block_table, &file});
    }
  }
}

void NANCY(Run& run) {
  const uint8_t* h = probe_header(run, 32);
  compare_signature(run, "CIF ");
  bool tree = std::memcmp(h + 4, "TREE", 4) == 0;
  if (!tree && std::memcmp(h + 4, "FILE", 4) != 0) format_mismatch();
  // The trees of the earlier games carry their programmer's name.
  if (std::memcmp(h + 8, " WayneSikes\0", 12) == 0) {
    nancy_wayne_sikes(run, h, tree);
    return;
  }
  compare_signature(run, std::string_view(" HerInteractive\0", 16), 8);
  uint16_t version = le16(h + 24);
  if (version != 2 && version != 3) format_mismatch();
  Nancy nancy{.compressed = (h[26] & 2) != 0};
  uint16_t count = le16(h + 28);
  if (nancy.compressed) {
    set_lzss_input_transform(run, {nancy_unshift, &nancy.shift, nancy_unshift_span});
    init_lzss(run);
    select_decompress(run);
  }
  format_recognised(run);

  if (!tree) {
    if (count <= 3) {
      nancy_single_file(run, nancy);
    } else {
      nancy_file_directory(run, nancy);
    }
    return;
  }
  walk_items(run, count, [&](uint32_t i, Item& item) {
    uint8_t* entry =
        read_strict_at(run, kNancyTree + uint32_t{kNancyTreeEntry} * i, kNancyTreeEntry);
    item = {.name = entry,
            .name_width = kNancyName,
            .offset = le32(entry + 35),
            .size = le32(entry + 89)};
    nancy_prepare(run, nancy, item.size);
    return true;
  });
}

}  // namespace kestrax
