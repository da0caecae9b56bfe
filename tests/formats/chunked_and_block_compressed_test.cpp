// The readers whose containers are chunked or block-compressed: TANK (linked directory
// nodes, files in zlib chunks), VFS (a zlib-compressed directory at the end) and WOLF2
// (zlib blocks that each hold a directory and its files).
#include <gtest/gtest.h>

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

uint32_t u32(size_t n) {
  return static_cast<uint32_t>(n);
}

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
