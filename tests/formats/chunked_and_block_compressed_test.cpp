// The readers whose containers are chunked or block-compressed: TANK (linked directory
// nodes, files in zlib chunks), VFS (a zlib-compressed directory at the end) and WOLF2
// (zlib blocks that each hold a directory and its files).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/family.h"
#include "support/messages.h"

namespace kestrax::test {
namespace {

// The directory part of a stored name ("" at the top) and its last component.
std::pair<std::string, std::string> split_name(const std::string& name) {
  size_t cut = name.find_last_of('\\');
  if (cut == std::string::npos) return {"", name};
  return {name.substr(0, cut), name.substr(cut + 1)};
}

// ---- TANK ----

// One chunk of a compressed file: its stored bytes, the size it decodes to, and bytes
// stored raw behind it.
struct TankChunk {
  std::string packed;
  uint32_t decoded;
  std::string extra;
};
struct TankPacking {
  std::vector<TankChunk> chunks;
  int64_t total_change = 0;  // a chunk total that does not add up
};
using TankPacker = std::function<TankPacking(const std::string&)>;

// Pieces of at most 6000 bytes. A piece that zlib shrinks is one stream, with its last 5
// bytes raw behind it; any other piece is stored, its sizes equal.
TankPacking tank_pieces(const std::string& data) {
  TankPacking packing;
  for (size_t at = 0; at < data.size(); at += 6000) {
    std::string piece = data.substr(at, 6000);
    if (piece.size() > 16) {
      std::string head = piece.substr(0, piece.size() - 5);
      std::string stream = zlib_compress(head);
      if (stream.size() < head.size()) {
        packing.chunks.push_back({stream, u32(head.size()), piece.substr(head.size())});
        continue;
      }
    }
    packing.chunks.push_back({piece, u32(piece.size()), ""});
  }
  return packing;
}

struct TankOptions {
  std::string signature = "SSg1";
  TankPacker packer = tank_pieces;
};

// Header, directory nodes, the file index with its entries, then the data. Nodes are
// counted from 24, so that no node lies at position 0; VIEW's lines (one per copy: each
// chunk and each run of raw bytes) go to view.
std::string tank(const Files& files, const TankOptions& options = {}, std::string* view = nullptr) {
  const uint32_t node_base = 24;
  Bytes nodes;
  std::map<std::string, uint32_t> node_of;
  auto add_node = [&](uint32_t parent, const std::string& name) {
    uint32_t position = 28 + u32(nodes.size()) - node_base;
    nodes.le32(parent).zeros(12).le16(u32(name.size())).str(name);
    return position;
  };
  node_of[""] = add_node(0, "ROOT");
  std::function<uint32_t(const std::string&)> node = [&](const std::string& directory) {
    auto it = node_of.find(directory);
    if (it != node_of.end()) return it->second;
    auto [above, own] = split_name(directory);
    uint32_t parent = node(above);
    return node_of[directory] = add_node(parent, own);
  };

  std::string data;
  std::vector<std::string> entries;
  struct Span {
    char mark;
    uint32_t at, size;
    std::string name;
  };
  std::vector<Span> spans;
  for (const StoredFile& f : files) {
    auto [directory, own] = split_name(f.name);
    uint32_t parent = node(directory);
    uint32_t position = u32(data.size());
    Bytes e;
    e.le32(parent).le32(f.compressed ? 0 : u32(f.data.size())).le32(position).zeros(12);
    e.le16(f.compressed ? 1 : 0).zeros(2).le16(u32(own.size())).str(own);
    if (!f.compressed) {
      data += f.data;
      spans.push_back({' ', position, u32(f.data.size()), f.name});
    } else {
      TankPacking packing = options.packer(f.data);
      e.u8(0);
      e.zeros(((own.size() + 34) & ~size_t{3}) - e.size());
      int64_t total = packing.total_change;
      for (const TankChunk& c : packing.chunks) total += c.packed.size() + c.extra.size();
      e.le32(static_cast<uint32_t>(total)).zeros(4);
      std::string chunk_data;
      for (const TankChunk& c : packing.chunks) {
        uint32_t at = u32(chunk_data.size());
        e.le32(c.decoded).le32(u32(c.packed.size())).le32(u32(c.extra.size())).le32(at);
        spans.push_back({c.packed.size() == c.decoded ? ' ' : 'Z', position + at,
                         u32(c.packed.size()), f.name});
        if (!c.extra.empty() && c.packed.size() < c.decoded) {
          spans.push_back({' ', position + at + u32(c.packed.size()), u32(c.extra.size()), f.name});
        }
        chunk_data += c.packed + c.extra;
      }
      data += chunk_data;
    }
    entries.push_back(e.data());
  }

  const uint32_t index = 28 + u32(nodes.size());
  Bytes directory;
  directory.le32(u32(files.size()));
  uint32_t entry_at = 4 + 4 * u32(files.size());
  for (const std::string& e : entries) {
    directory.le32(entry_at);
    entry_at += u32(e.size());
  }
  for (const std::string& e : entries) directory.str(e);
  const uint32_t data_base = index + u32(directory.size());
  if (view) {
    for (const Span& s : spans) *view += view_line(s.mark, data_base + s.at, s.size, s.name);
  }
  Bytes header;
  header.str(options.signature).zeros(8).le32(node_base).le32(index).zeros(4).le32(data_base);
  return header.str(nodes).str(directory).str(data).data();
}

// ---- Dungeon Siege's own tanks ----

// How the files of a Dungeon Siege tank are laid out.
struct DsTankOptions {
  // A compressed file larger than one chunk is cut into chunks of this size; one that fits
  // a chunk is one stream for the whole file (chunk size 0).
  uint32_t chunk_size = 6000;
  // The format field of the files with these names, in place of 0 (stored) or 1 (zlib);
  // such files hold their data stored.
  std::map<std::string, uint16_t> formats = {};
  bool index_last = false;  // the directory and file sets behind the data
};

std::string pad_to(std::string bytes, size_t alignment) {
  bytes.resize((bytes.size() + alignment - 1) / alignment * alignment, '\0');
  return bytes;
}

// Text of 16-bit characters, in a field of that many characters.
std::string wide(const std::string& text, size_t units) {
  std::string out;
  for (char c : text) out += std::string{c, '\0'};
  out.resize(2 * units, '\0');
  return out;
}

// A name after its 16-bit length, with its zero byte and zero filler up to a multiple of 4.
std::string ds_name(const std::string& name) {
  return pad_to(Bytes().le16(u32(name.size())).str(name).u8(0).data(), 4);
}

// One chunk of a compressed file: a piece that zlib shrinks is one stream with the piece's
// last 5 bytes raw behind it; any other is stored, its sizes equal, with an extra size of 7
// and 7 bytes behind it that belong to no file.
TankChunk ds_chunk(const std::string& piece) {
  if (piece.size() > 16) {
    std::string head = piece.substr(0, piece.size() - 5);
    std::string stream = zlib_compress(head);
    if (stream.size() < head.size()) return {stream, u32(piece.size()), piece.substr(head.size())};
  }
  return {piece, u32(piece.size()), "JUNK!!!"};
}

// The real layout: the header of 784 bytes and a description, the directory set (a count,
// offsets and directory entries, all counted from its start; the root has an empty name),
// the file set (a count, offsets from its start and file entries), then the data section
// at a multiple of 4096, each file's data at a multiple of 8. Entries hold times, CRCs and
// flags the reader does not need. VIEW's lines go to view.
std::string ds_tank(const Files& files, const DsTankOptions& options = {},
                    std::string* view = nullptr) {
  struct Directory {
    std::string name;
    size_t parent;
    size_t children = 0;
  };
  std::vector<Directory> directories = {{"", 0}};
  std::map<std::string, size_t> directory_of = {{"", 0}};
  std::function<size_t(const std::string&)> directory = [&](const std::string& path) {
    auto it = directory_of.find(path);
    if (it != directory_of.end()) return it->second;
    auto [above, own] = split_name(path);
    size_t parent = directory(above);
    directories.push_back({own, parent});
    ++directories[parent].children;
    return directory_of[path] = directories.size() - 1;
  };
  std::vector<size_t> parent_of;
  for (const StoredFile& f : files) {
    parent_of.push_back(directory(split_name(f.name).first));
    ++directories[parent_of.back()].children;
  }

  // Where each directory entry lies in the directory set.
  std::vector<uint32_t> directory_at;
  uint32_t at = 4 + 4 * u32(directories.size());
  for (const Directory& d : directories) {
    directory_at.push_back(at);
    at += 16 + u32(ds_name(d.name).size()) + 4 * u32(d.children);
  }

  // The file entries and the data, each file's at a multiple of 8.
  std::string data;
  std::vector<std::string> entries;
  struct Span {
    char mark;
    uint32_t at, size;
    std::string name;
  };
  std::vector<Span> spans;
  for (size_t i = 0; i < files.size(); ++i) {
    const StoredFile& f = files[i];
    data = pad_to(data, 8);
    const uint32_t position = u32(data.size());
    auto override_format = options.formats.find(f.name);
    uint16_t format = override_format != options.formats.end() ? override_format->second
                      : f.compressed                           ? 1
                                                               : 0;
    Bytes e;
    e.le32(directory_at[parent_of[i]]).le32(u32(f.data.size())).le32(position);
    e.le32(u32(crc32(0, reinterpret_cast<const Bytef*>(f.data.data()), u32(f.data.size()))));
    e.le32(0xD53E8000).le32(0x01C1B5F0);  // a FILETIME
    // Flag 0x8000 marks a resource the game takes as invalid; its bytes are still there.
    e.le16(format).le16(i == 0 ? 0x8000 : 0).str(ds_name(split_name(f.name).second));
    if (format != 1) {
      data += f.data;
      spans.push_back({' ', position, u32(f.data.size()), f.name});
    } else if (f.data.empty()) {
      // An empty compressed file has no compression information.
      spans.push_back({' ', position, 0, f.name});
    } else if (f.data.size() <= options.chunk_size) {
      std::string stream = zlib_compress(f.data);
      e.le32(u32(stream.size())).le32(0);
      data += stream;
      spans.push_back({'Z', position, u32(stream.size()), f.name});
    } else {
      std::string stored;
      std::vector<TankChunk> chunks;
      for (size_t p = 0; p < f.data.size(); p += options.chunk_size) {
        chunks.push_back(ds_chunk(f.data.substr(p, options.chunk_size)));
      }
      for (const TankChunk& c : chunks) stored += c.packed + c.extra;
      e.le32(u32(stored.size())).le32(options.chunk_size);
      uint32_t chunk_at = 0;
      for (const TankChunk& c : chunks) {
        e.le32(c.decoded).le32(u32(c.packed.size())).le32(u32(c.extra.size())).le32(chunk_at);
        bool streamed = c.packed.size() != c.decoded;
        spans.push_back({streamed ? 'Z' : ' ', position + chunk_at, u32(c.packed.size()), f.name});
        if (streamed) {
          spans.push_back(
              {' ', position + chunk_at + u32(c.packed.size()), u32(c.extra.size()), f.name});
        }
        chunk_at += u32(c.packed.size() + c.extra.size());
      }
      data += stored;
    }
    entries.push_back(e.data());
  }

  // The directory entries: parent, child count, a FILETIME, the name, the children.
  Bytes directory_set;
  directory_set.le32(u32(directories.size()));
  for (uint32_t d : directory_at) directory_set.le32(d);
  for (size_t d = 0; d < directories.size(); ++d) {
    directory_set.le32(d == 0 ? 0 : directory_at[directories[d].parent])
        .le32(u32(directories[d].children))
        .le32(0xD53E8000)
        .le32(0x01C1B5F0)
        .str(ds_name(directories[d].name));
    // The children's places, which the reader does not follow.
    for (size_t c = 0; c < directories[d].children; ++c) directory_set.le32(0);
  }
  Bytes file_set;
  file_set.le32(u32(files.size()));
  uint32_t entry_at = 4 + 4 * u32(files.size());
  for (const std::string& e : entries) {
    file_set.le32(entry_at);
    entry_at += u32(e.size());
  }
  for (const std::string& e : entries) file_set.str(e);

  const std::string description = "A tank built in a test";
  Bytes text;
  text.le16(u32(description.size())).str(wide(description, description.size() + 1));
  const uint32_t header_size = 784 + u32(pad_to(text.data(), 4).size());
  const uint32_t index_size = u32(directory_set.size() + file_set.size());
  uint32_t directory_offset, data_offset;
  if (options.index_last) {
    data_offset = u32(pad_to(std::string(header_size, '\0'), 4096).size());
    directory_offset = data_offset + u32(data.size());
  } else {
    directory_offset = header_size;
    data_offset = u32(pad_to(std::string(header_size + index_size, '\0'), 4096).size());
  }
  const uint32_t file_offset = directory_offset + u32(directory_set.size());
  if (view) {
    for (const Span& s : spans) *view += view_line(s.mark, data_offset + s.at, s.size, s.name);
  }

  Bytes header;
  header.str("DSig").str("Tank").le32(0x00010002);
  header.le32(directory_offset).le32(file_offset).le32(index_size).le32(data_offset);
  header.le32(1).le32(0).le32(0).le32(1).le32(0).le32(0);  // product and minimum versions
  header.le32(0x2000).le32(0).str("!GPG").str(pattern(16, 99)).le32(0x12345678).le32(0x9ABCDEF0);
  header.zeros(16);  // build time
  header.str(wide("Copyright 2002 Gas Powered Games", 100)).str(wide("build 1.1", 100));
  header.str(wide("Legends", 100)).str(wide("GPG", 40));
  std::string container = pad_to(header.str(text).data(), 4);
  if (options.index_last) {
    container = pad_to(container, 4096) + data + directory_set.data() + file_set.data();
  } else {
    container = pad_to(container + directory_set.data() + file_set.data(), 4096) + data;
  }
  return container;
}

// ---- VFS ----

struct VfsRecord {
  uint32_t offset, size, parent, id;
  uint8_t kind;
  std::string name;  // with what follows its zero byte within the record's name bytes
};
struct VfsLayout {
  std::vector<VfsRecord> records;
  std::string data;
};

constexpr uint32_t kVfsTop = 0xFFFFFFFF;

// Each directory's record comes right before the first record inside it. Ids and parents
// carry bits above the 16 the reader compares; names have bytes after their zero byte.
VfsLayout vfs_layout(const Files& files, uint8_t compressed_kind = 1) {
  VfsLayout layout;
  std::map<std::string, uint32_t> id_of;
  std::function<uint32_t(const std::string&)> directory = [&](const std::string& path) {
    if (path.empty()) return kVfsTop;
    auto it = id_of.find(path);
    if (it != id_of.end()) return it->second;
    auto [above, own] = split_name(path);
    uint32_t parent = directory(above);
    uint32_t id = 0xABC00000 | u32(id_of.size() + 1);
    layout.records.push_back({0, 0, parent, id, 0xFF, own + std::string(1, '\0')});
    return id_of[path] = id;
  };
  for (const StoredFile& f : files) {
    auto [path, own] = split_name(f.name);
    uint32_t parent = directory(path) ^ 0x55550000;
    std::string stored = f.compressed ? zlib_compress(f.data) : f.data;
    layout.records.push_back({272 + u32(layout.data.size()), u32(stored.size()), parent, 0,
                              f.compressed ? compressed_kind : uint8_t{0},
                              own + std::string("\0xy", 3)});
    layout.data += stored;
  }
  return layout;
}

std::string vfs_directory(const std::vector<VfsRecord>& records) {
  Bytes b;
  for (const VfsRecord& r : records) {
    b.le32(r.offset).le32(r.size).le32(0x77777777).le32(r.parent).le32(r.id).le16(0);
    b.u8(r.kind).u8(0).le32(u32(r.name.size())).le32(0).str(r.name);
  }
  return b.data();
}

std::string vfs_container(const VfsLayout& layout, uint32_t version = 2) {
  std::string block = zlib_compress(vfs_directory(layout.records));
  Bytes b;
  b.str("VFSR").le32(version).zeros(260).le32(u32(layout.records.size()));
  b.str(layout.data).str(block).le32(0).le32(u32(block.size()));
  return b.data();
}

std::string vfs(const Files& files) {
  return vfs_container(vfs_layout(files));
}

// ---- WOLF2 ----

struct Wolf2Tag {
  const char* tag;
  const char* extension;
};
// The extensions a test file's name may end in, the longer first where one ends another.
constexpr Wolf2Tag kWolf2Tags[] = {
    {"LEKS", "_skel.hkx"}, {"ODIV", "bik"},      {"RTXT", "dds"},     {"SDNS", "mp3"},
    {"XFGS", "GFX"},       {"CORP", "procb"},    {"FBBP", "MD5RBin"}, {"LDOM", "md5r"},
    {"SXKH", "hkx"},       {"STNE", "entities"}, {"LCED", "decls"},   {"IARB", "brain"},
    {"SSAA", "aas"},
};

std::string pad4(std::string bytes) {
  bytes.resize((bytes.size() + 3) & ~size_t{3}, '\0');
  return bytes;
}

// Consecutive files of one tag share a block; each block is the count, the name records
// (A and B: the decoded and the stored size of a compressed entry, the size twice for a
// stored one), then the entries at multiples of 4. VIEW lists the entries' places in the
// decompressed block.
std::string wolf2(const Files& files, std::string* view = nullptr,
                  const std::string& first_tag = "") {
  Bytes container;
  container.le32(300);
  size_t i = 0;
  while (i < files.size()) {
    // The output name is the entry's name, a dot and the tag's extension.
    auto kind_of = [](const std::string& name, std::string& entry) -> const Wolf2Tag* {
      for (const Wolf2Tag& t : kWolf2Tags) {
        std::string suffix = std::string(".") + t.extension;
        if (name.size() > suffix.size() && name.ends_with(suffix)) {
          entry = name.substr(0, name.size() - suffix.size());
          return &t;
        }
      }
      throw std::invalid_argument("no WOLF2 tag for " + name);
    };
    std::string entry_name;
    const Wolf2Tag* tag = kind_of(files[i].name, entry_name);
    Files block;
    std::vector<std::string> entries;
    while (i < files.size()) {
      std::string entry;
      if (kind_of(files[i].name, entry) != tag) break;
      block.push_back(files[i]);
      entries.push_back(entry);
      ++i;
    }
    Bytes records;
    records.le32(u32(block.size()));
    std::vector<std::string> stored;
    for (size_t k = 0; k < block.size(); ++k) {
      const StoredFile& f = block[k];
      stored.push_back(f.compressed ? zlib_compress(f.data) : f.data);
      if (f.compressed && stored.back().size() >= f.data.size()) {
        throw std::invalid_argument("a compressed WOLF2 entry must shrink");
      }
      records.str(entries[k]).u8(0).le32(u32(f.data.size())).le32(u32(stored.back().size()));
    }
    std::string decompressed = pad4(records.data());
    for (size_t k = 0; k < block.size(); ++k) {
      if (view) {
        *view += view_line(block[k].compressed ? 'Z' : ' ', u32(decompressed.size()),
                           u32(stored[k].size()), block[k].name);
      }
      decompressed += pad4(stored[k]);
    }
    std::string packed = zlib_compress(decompressed);
    std::string tag_bytes = container.size() == 4 && !first_tag.empty() ? first_tag : tag->tag;
    container.str(tag_bytes).le32(0).le32(u32(packed.size())).str(packed);
  }
  return container.data();
}

// ---- the rows ----

const Files kTankFiles = {
    {"MAPS\\LEVEL1\\A.MAP", std::string(5000, 'a') + pattern(7000, 3) + std::string(9000, 'z'),
     true},
    {"TOP.TXT", "directly below the top node"},
    {"MAPS\\B.RES", std::string(300, 'b') + "end", true},
    {"MAPS\\EMPTY", ""},
    {"LAST.BIN", pattern(9000, 4)}};

// A file with the flag of an invalid resource first, nodes two deep, compressed files of
// several chunks (the last one short), of one stream (names of 1 and 2 characters put the
// compression information at 32 and at 36) and of no bytes.
const Files kDsTankFiles = {
    {"TOP.TXT", "directly in the root"},
    {"MAPS\\LEVEL1\\A.MAP", std::string(5000, 'a') + pattern(7000, 3) + std::string(9000, 'z'),
     true},
    {"MAPS\\X", std::string(300, 'x') + "end", true},
    {"MAPS\\YZ", std::string(700, 'y') + "end", true},
    {"MAPS\\EMPTY", ""},
    {"Z0", "", true},
    {"LAST.BIN", pattern(9000, 4)}};

const Files kWolf2Files = {{"voice01.mp3", pattern(1001, 5)},
                           {"voice02.mp3", std::string(900, 'v') + "two", true},
                           {"hero._skel.hkx", pattern(30, 6)},
                           {"world.hkx", std::string(20000, 'w') + pattern(100, 7), true}};

std::vector<FormatRow> rows() {
  return {
      {.label = "TANK",
       .sw = "TANK",
       .automatic = true,
       .list_line = "TANK\t A- Gas Powered Games \"Tank\" container, *MAP/*RES-files",
       .build = [](const Files& files) { return tank(files); },
       .files = kTankFiles,
       .cuts = {{.label = "inside the header", .keep = 20, .tail = kNotRecognized, .code = 3},
                {.label = "inside the last file", .keep = -5, .whole = 4, .partial = true}},
       .view =
           [](const Files& files) {
             std::string view;
             tank(files, {}, &view);
             return view;
           }},
      {.label = "TANK_DUNGEON_SIEGE",
       .sw = "TANK",
       .automatic = true,
       .list_line = "TANK\t A- Gas Powered Games \"Tank\" container, *MAP/*RES-files",
       .build = [](const Files& files) { return ds_tank(files); },
       .files = kDsTankFiles,
       .signature_at = 4,
       .cuts = {{.label = "inside the header", .keep = 20, .tail = kNotRecognized, .code = 3},
                {.label = "inside the last file", .keep = -5, .whole = 6, .partial = true}},
       .view =
           [](const Files& files) {
             std::string view;
             ds_tank(files, {}, &view);
             return view;
           }},
      {.label = "VFS",
       .sw = "VFS",
       .automatic = true,
       .list_line = "VFS\t A- Death To Spies, VFS-files",
       .build = vfs,
       .files = {{"maps\\levels\\m1.lvl", pattern(9000, 8)},
                 {"readme.txt", std::string(12000, 'r') + "end", true},
                 {"maps\\levels\\empty", ""},
                 {"maps\\sky.dds", "sky", true}},
       // The directory and its size lie at the end: cut shorter, only the header can be
       // told from what the container holds instead.
       .cuts = {{.label = "inside the header", .keep = 271, .tail = kNotRecognized, .code = 3}},
       .unpack = zlib_unpack},
      {.label = "WOLF2",
       .sw = "WOLF2",
       .automatic = true,
       .list_line = "WOLF2\t A- Wolfenstein 2, MPK-/SPK-files",
       .build = [](const Files& files) { return wolf2(files); },
       .files = kWolf2Files,
       .cuts =
           {{.label = "inside the first block head", .keep = 10, .tail = kNotRecognized, .code = 3},
            {.label = "inside the last block", .keep = -5, .whole = 3}},
       .view =
           [](const Files& files) {
             std::string view;
             wolf2(files, &view);
             return view;
           }},
  };
}

INSTANTIATE_TEST_SUITE_P(ChunkedAndBlockCompressed, FormatChecks, ::testing::ValuesIn(rows()),
                         row_name);

// ---- rules of TANK's own ----

// Where a stored name's entry or node begins: its name follows a head of that size.
size_t head_of(const std::string& container, const std::string& name, size_t head) {
  size_t at = container.find(name);
  if (at == std::string::npos || at < head) throw std::invalid_argument("no " + name);
  return at - head;
}

void patch_le32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

TEST(ChunkedAndBlockCompressed, TankChunksAndTheirRawBytes) {
  const std::string head = std::string(4000, 'h'), raw = "12345";
  auto run_packed = [&](const TankChunk& chunk, int64_t total_change = 0) {
    TankOptions options;
    options.packer = [&](const std::string&) {
      return TankPacking{{chunk, {zlib_compress("next"), 4, ""}}, total_change};
    };
    return run_on(tank({{"F", "", true}}, options), {"/TANK"});
  };
  // Raw bytes follow a stream in the output; after a chunk stored as it is they are not
  // the file's.
  Ran streamed = run_packed({zlib_compress(head), u32(head.size()), raw});
  EXPECT_EQ(streamed.result.code, 0);
  expect_made(streamed.files, {{"F", head + raw + "next"}});
  Ran stored = run_packed({"as it is", 8, raw});
  EXPECT_EQ(stored.result.code, 0);
  expect_made(stored.files, {{"F", "as it isnext"}});
  // A chunk total that the chunks do not add up to: the file ends with the last chunk
  // that fits it, here the first.
  Ran short_total = run_packed({"as it is", 8, raw}, -1);
  EXPECT_EQ(short_total.result.code, 0);
  expect_made(short_total.files, {{"F", "as it is"}});
  // A chunk whose stream is spoilt ends the run after what it decoded.
  std::string spoilt = zlib_compress(head);
  spoilt.back() ^= 0x55;
  Ran broken = run_packed({spoilt, u32(head.size()), ""});
  EXPECT_EQ(broken.result.code, 4);
  EXPECT_EQ(broken.result.out, extraction_log({{"F", ""}}, kDecompressionError + kPrematureEnd));
  expect_made(broken.files, {{"F", head}});
}

TEST(ChunkedAndBlockCompressed, TankFirstChunkRecordIsReadWhateverTheTotal) {
  auto packed = [](std::vector<TankChunk> chunks) {
    TankOptions options;
    options.packer = [chunks](const std::string&) { return TankPacking{chunks}; };
    return options;
  };
  // A total of 0 is met by a first chunk of nothing, which is still copied and listed.
  const Files empty = {{"F", "", true}, {"NEXT", "next"}};
  std::string view;
  const std::string container = tank(empty, packed({{"", 0, ""}}), &view);
  Ran listed = run_on(container, {"/VIEW", "/TANK"});
  EXPECT_EQ(listed.result.code, 0);
  EXPECT_EQ(listed.result.out, kHit + view);
  Ran ran = run_on(container, {"/TANK"});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, on_disk(empty));
  // Without a record the container ends where the first one would be.
  Ran none = run_on(tank({{"F", "", true}}, packed({})), {"/TANK"});
  EXPECT_EQ(none.result.code, 4);
  EXPECT_EQ(none.result.out, extraction_log({{"F", ""}}, kPrematureEnd));
}

TEST(ChunkedAndBlockCompressed, TankDataPositionsPastFourGiB) {
  // An empty file needs no data wherever its data would lie; a file with data is created
  // before its copy finds the container ending.
  const Files files = {{"EMPTY", ""}, {"FULL", "full"}, {"LAST", "last"}};
  std::string container = tank(files);
  patch_le32(container, head_of(container, "EMPTY", 30) + 8, 0xFFFFFFFF);
  patch_le32(container, head_of(container, "FULL", 30) + 8, 0xFFFFFFFF);
  Ran ran = run_on(container, {"/TANK"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, extraction_log({files[0], files[1]}, kPrematureEnd));
  expect_made(ran.files, {{"EMPTY", ""}, {"FULL", ""}});
}

TEST(ChunkedAndBlockCompressed, TankNodesAndSignatures) {
  const Files files = {{"DEEP\\ER\\FILE.TXT", "deep"}, {"TOP.TXT", "top"}};
  // The second signature, and a file entry without a parent: its name alone.
  TankOptions second;
  second.signature = "DSg2";
  std::string orphan = tank(files, second);
  patch_le32(orphan, head_of(orphan, "TOP.TXT", 30), 0);
  Ran ran = run_on(orphan, {});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, extraction_log(files));
  expect_made(ran.files, on_disk(files));

  // A top node that is its own parent makes a path without end.
  std::string looped = tank(files);
  size_t root = head_of(looped, "ROOT", 18);
  patch_le32(looped, root, u32(root - 24));
  Ran loop = run_on(looped, {"/TANK"});
  EXPECT_EQ(loop.result.code, 3);
  EXPECT_EQ(loop.result.out, kHit + kObjectionable);
  EXPECT_TRUE(loop.files.empty());
}

// Where a file entry of a Dungeon Siege tank begins: its name follows a head of 30 bytes.
size_t ds_entry(const std::string& container, const std::string& name) {
  return head_of(container, std::string(1, '\0') + std::string(name) + '\0', 29);
}

TEST(ChunkedAndBlockCompressed, DungeonSiegeTankCountsItsChunksFromTheSize) {
  const Files files = {{"BIG", std::string(9000, 'b') + pattern(4000, 8), true}, {"NEXT", "next"}};
  // The chunk count follows from the file's size and the chunk size, whatever the packed
  // size says: with 0 there, a reader of the chunk total would make an empty file.
  std::string container = ds_tank(files);
  patch_le32(container, ds_entry(container, "BIG") + 28 + 4 + 4, 0);
  Ran ran = run_on(container, {"/TANK"});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, extraction_log(files));
  expect_made(ran.files, on_disk(files));

  // Small chunks: 13 records for 13000 bytes, all of them the file's.
  DsTankOptions small;
  small.chunk_size = 1000;
  std::string thirteen = ds_tank(files, small);
  Ran chunked = run_on(thirteen, {"/TANK"});
  EXPECT_EQ(chunked.result.code, 0);
  expect_made(chunked.files, on_disk(files));
}

TEST(ChunkedAndBlockCompressed, DungeonSiegeTankFormatsItCannotDecode) {
  const Files files = {{"A.TXT", "first"},
                       {"MAPS\\LZO.BIN", "packed with LZO"},
                       {"ODD.BIN", "a format of no known kind"},
                       {"B.TXT", "last"}};
  DsTankOptions options;
  options.formats = {{"MAPS\\LZO.BIN", 2}, {"ODD.BIN", 7}};
  const std::string container = ds_tank(files, options);
  const std::string notice = "\t\xC4\xC4\x10 file is compressed ";
  Ran ran = run_on(container, {"/TANK"});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, kHit + "\r\nA.TXT\r\nMAPS\\LZO.BIN" + notice + "\r\nODD.BIN" + notice +
                                "\r\nB.TXT" + summary(2, 0, 0, 2));
  expect_made(ran.files, on_disk({files[0], files[3]}));
  // A file that the run does not select is not counted either.
  Ran selected = run_on(container, {"--exclude=*LZO*", "/TANK"});
  EXPECT_EQ(selected.result.out,
            kHit + "\r\nA.TXT\r\nODD.BIN" + notice + "\r\nB.TXT" + summary(2, 0, 0, 1));
}

TEST(ChunkedAndBlockCompressed, DungeonSiegeTankEmptyCompressedFileHasNoInformation) {
  // The entry of an empty compressed file ends the container: a reader that looked for
  // its compression information would find the container ending there.
  const Files files = {{"A.TXT", "first", true}, {"EMPTY", "", true}};
  DsTankOptions options;
  options.index_last = true;
  std::string container = ds_tank(files, options);
  ASSERT_EQ(container.size(), ds_entry(container, "EMPTY") + 36);
  Ran ran = run_on(container, {"/TANK"});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, extraction_log(files));
  expect_made(ran.files, on_disk(files));
}

TEST(ChunkedAndBlockCompressed, DungeonSiegeTankStreamOfAWholeFile) {
  const std::string text = std::string(20000, 'w') + "end";
  const Files files = {{"WHOLE", text, true}};
  DsTankOptions options;
  options.chunk_size = 30000;
  // A spoilt stream ends the run after what it decoded.
  std::string container = ds_tank(files, options);
  std::string stream = zlib_compress(text);
  size_t at = container.find(stream);
  ASSERT_NE(at, std::string::npos);
  container[at + stream.size() - 1] ^= 0x55;
  Ran ran = run_on(container, {"/TANK"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, extraction_log({{"WHOLE", ""}}, kDecompressionError + kPrematureEnd));
  ASSERT_EQ(ran.files.size(), 1u);
  EXPECT_EQ(ran.files[0].second, text);
}

// ---- rules of VFS's own ----

TEST(ChunkedAndBlockCompressed, VfsVersionsKindsAndDirectories) {
  const Files files = {{"maps\\levels\\a.txt", "stored"}, {"b.txt", "packed", true}};
  // Only version 2 is this format.
  Ran version1 = run_on(vfs_container(vfs_layout(files), 1), {"/VFS"});
  EXPECT_EQ(version1.result.code, 3);
  EXPECT_EQ(version1.result.out, kHit + kNotRecognized);

  // Any kind but 0 and the directory kind is a zlib stream.
  Ran kind2 = run_on(vfs_container(vfs_layout(files, 2)), {"/VFS"});
  EXPECT_EQ(kind2.result.code, 0);
  expect_made(kind2.files, on_disk(files));

  // Of two directories with one id, the first described is the one files are put in.
  VfsLayout twice = vfs_layout(files);
  ASSERT_EQ(twice.records[1].kind, 0xFF);
  VfsRecord again = twice.records[1];
  again.parent = kVfsTop;
  again.name = std::string("later", 6);
  twice.records.insert(twice.records.begin() + 2, again);
  Ran first = run_on(vfs_container(twice), {"/VFS"});
  EXPECT_EQ(first.result.code, 0);
  expect_made(first.files, on_disk(files));

  // A parent that no directory record before the file describes.
  struct Broken {
    const char* label;
    std::function<void(std::vector<VfsRecord>&)> change;
  };
  const Broken broken[] = {
      {"described nowhere", [](auto& r) { r.erase(r.begin() + 1); }},
      {"described after the file", [](auto& r) { std::swap(r[1], r[2]); }},
      {"its own parent", [](auto& r) { r[1].parent = r[1].id; }},
  };
  for (const Broken& b : broken) {
    SCOPED_TRACE(b.label);
    VfsLayout layout = vfs_layout(files);
    ASSERT_EQ(layout.records[1].kind, 0xFF);
    b.change(layout.records);
    Ran ran = run_on(vfs_container(layout), {"/VFS"});
    EXPECT_EQ(ran.result.code, 3);
    EXPECT_EQ(ran.result.out, kHit + kObjectionable);
    EXPECT_TRUE(ran.files.empty());
  }
}

TEST(ChunkedAndBlockCompressed, VfsDirectoryBlockThatCannotBeRead) {
  const Files files = {{"a.txt", "a"}, {"b.txt", "b"}};
  // A block larger than all that lies before the trailer.
  std::string oversized = vfs(files);
  patch_le32(oversized, oversized.size() - 4, u32(oversized.size()));
  Ran ran = run_on(oversized, {"/VFS"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + kPrematureEnd);

  // A spoilt stream: the temporary output goes with the run.
  std::string spoilt = vfs(files);
  spoilt[spoilt.size() - 9] ^= 0x55;
  Ran bad = run_on(spoilt, {"/VFS"});
  EXPECT_EQ(bad.result.code, 4);
  EXPECT_EQ(bad.result.out, kHit + kDecompressionError + kPrematureEnd);
  EXPECT_TRUE(bad.files.empty());

  // A record count beyond the records the block holds.
  std::string counted = vfs(files);
  patch_le32(counted, 268, 3);
  Ran more = run_on(counted, {"/VFS"});
  EXPECT_EQ(more.result.code, 4);
  EXPECT_EQ(more.result.out, extraction_log(files, kPrematureEnd));
  expect_made(more.files, on_disk(files));
}

// ---- rules of WOLF2's own ----

TEST(ChunkedAndBlockCompressed, Wolf2BlockOfAnotherTagAfterExtractedBlocks) {
  // Extracted blocks stay; the unknown block makes the container another format's, in a
  // forced run and in detection alike.
  std::string container = wolf2(kWolf2Files);
  const Files first = {kWolf2Files[0], kWolf2Files[1]};
  size_t second_block = container.find("LEKS");
  ASSERT_NE(second_block, std::string::npos);
  container.replace(second_block, 4, "SKEL");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/WOLF2"}, std::vector<std::string>{}}) {
    Ran ran = run_on(container, args);
    EXPECT_EQ(ran.result.code, 3);
    EXPECT_EQ(ran.result.out, kHit + echoes(first) + kNotRecognized + summary(2));
    expect_made(ran.files, on_disk(first));
  }
  // A first block of another tag: not this format at all.
  Ran other = run_on(wolf2(kWolf2Files, nullptr, "SKEL"), {"/CHECK"});
  EXPECT_EQ(other.result.out, kHit + kNotRecognized);
}

// ---- the temporary output ----

// Nothing can be created in /proc, not even by root: the readers that decompress into a
// temporary output find they cannot make it.
TEST(ChunkedAndBlockCompressed, ATemporaryOutputThatCannotBeMadeIsReported) {
  const std::string cant = kHit + "\r\n" + kCantCreate;
  Ran vfs_ran = run_on(vfs({{"a.txt", "a"}}), {"--directory=/proc/self", "/VFS"});
  EXPECT_EQ(vfs_ran.result.code, 4);
  EXPECT_EQ(vfs_ran.result.out, cant + summary(0, 1));
  EXPECT_NE(vfs_ran.result.console.find("temporary file in /proc/self"), std::string::npos);
  // Each block is reported, and the run goes on with the next.
  Ran wolf2_ran = run_on(wolf2(kWolf2Files), {"--directory=/proc/self", "/WOLF2"});
  EXPECT_EQ(wolf2_ran.result.code, 4);
  EXPECT_EQ(wolf2_ran.result.out,
            cant + "\r\n" + kCantCreate + "\r\n" + kCantCreate + summary(0, 3));
}

}  // namespace
}  // namespace kestrax::test
