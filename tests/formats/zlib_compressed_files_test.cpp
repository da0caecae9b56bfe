// The readers whose containers hold zlib-compressed files: H3LOD, HF, HW, JERICHO, HPK and
// MMORI.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <lz4.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/family.h"
#include "support/messages.h"
#include "support/res_containers.h"

namespace kestrax::test {
namespace {

std::string stored_bytes(const StoredFile& f) {
  return f.compressed ? zlib_compress(f.data) : f.data;
}

void require_compressed(const Files& files, const char* format) {
  for (const StoredFile& f : files) {
    if (!f.compressed) throw std::invalid_argument(std::string(format) + " compresses every file");
  }
}

std::string wide(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

std::u16string widen(std::string_view text) {
  return std::u16string(text.begin(), text.end());
}

// A packed size of 0 marks a stored file.
std::string h3lod(const Files& files) {
  Bytes b;
  b.str(std::string_view("LOD\0", 4)).le32(200).le32(u32(files.size()));
  b.zeros(92 - b.size());
  uint32_t offset = u32(92 + 32 * files.size());
  std::string data;
  for (const StoredFile& f : files) {
    std::string s = stored_bytes(f);
    b.field(f.name, 16).le32(offset + u32(data.size())).le32(u32(f.data.size())).le32(0);
    b.le32(f.compressed ? u32(s.size()) : 0);
    data += s;
  }
  return b.str(data).data();
}

std::string hw(const Files& files) {
  require_compressed(files, "HW");
  size_t directory = 8;
  for (const StoredFile& f : files) directory += f.name.size() + 13;
  Bytes b;
  b.str("ZGWH").le32(u32(files.size()));
  std::string data;
  for (const StoredFile& f : files) {
    std::string s = zlib_compress(f.data);
    b.str(f.name).u8(0).le32(u32(s.size())).le32(0x12345678).le32(u32(directory + data.size()));
    data += s;
  }
  return b.str(data).data();
}

// One compression field for the container: every file is compressed, or none is.
std::string jericho(const Files& files) {
  bool compressed = !files.empty() && files[0].compressed;
  for (const StoredFile& f : files) {
    if (f.compressed != compressed) throw std::invalid_argument("JERICHO compresses all or none");
  }
  size_t directory = 12;
  for (const StoredFile& f : files) directory += f.name.size() + 12;
  Bytes b;
  b.str("BFPK").le32(compressed ? 7 : 0).le32(u32(files.size()));
  std::string data;
  for (const StoredFile& f : files) {
    b.le32(u32(f.name.size())).str(f.name).le32(u32(f.data.size()));
    b.le32(u32(directory + data.size()));
    if (compressed) {
      std::string s = zlib_compress(f.data);
      data += Bytes().le32(u32(s.size())).str(s).data();
    } else {
      data += f.data;
    }
  }
  return b.str(data).data();
}

// The chunks in table order, each a zlib stream of its own; with view, also VIEW's lines
// for the output of that name, one per chunk.
std::string hpk_zlib(const std::vector<std::string>& chunks, std::string* view = nullptr,
                     const std::string& output = "") {
  Bytes b;
  b.str("ZLIB").le32(0).le32(0);
  uint32_t offset = u32(12 + 4 * chunks.size());
  std::string data;
  for (const std::string& c : chunks) {
    std::string s = zlib_compress(c);
    if (view) *view += view_line('Z', offset + u32(data.size()), u32(s.size()), output);
    b.le32(offset + u32(data.size()));
    data += s;
  }
  return b.str(data).data();
}

// The one output, named after the container, in chunks of at most 9000 bytes.
std::vector<std::string> hpk_chunks(const Files& files) {
  if (files.size() != 1 || files[0].name != "C.DATX" || !files[0].compressed) {
    throw std::invalid_argument("HPK holds one compressed file named after its container");
  }
  std::vector<std::string> chunks;
  for (size_t at = 0; at < files[0].data.size(); at += 9000) {
    chunks.push_back(files[0].data.substr(at, 9000));
  }
  return chunks;
}

// ---- HPK archives as the games have them ----

// Text that compresses well.
std::string words(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"hpk ", "chunk ", "fragment ", "\r\n", "archive "};
  std::string s;
  for (uint32_t x = seed; s.size() < n;) {
    x = x * 1103515245 + 12345;
    s += kWords[(x >> 16) % 5];
  }
  s.resize(n);
  return s;
}

uint32_t le32_of(const std::string& bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
         static_cast<uint8_t>(bytes[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

// A file compressed in chunks of chunk_size bytes under the magic "ZLIB", "LZ4 " or
// "ZSTD"; a chunk that would not shrink is kept as it is, as the games' tools do.
std::string hpk_packed(std::string_view data, std::string_view magic, uint32_t chunk_size) {
  std::vector<std::string> chunks;
  for (size_t at = 0; at < data.size(); at += chunk_size) {
    std::string_view plain = data.substr(at, chunk_size);
    std::string packed;
    if (magic == "ZLIB") {
      packed = zlib_compress(plain);
    } else if (magic == "LZ4 ") {
      packed.resize(LZ4_compressBound(static_cast<int>(plain.size())));
      packed.resize(LZ4_compress_default(plain.data(), packed.data(),
                                         static_cast<int>(plain.size()),
                                         static_cast<int>(packed.size())));
    } else {
      packed.resize(ZSTD_compressBound(plain.size()));
      packed.resize(ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), 3));
    }
    chunks.push_back(packed.size() < plain.size() ? packed : std::string(plain));
  }
  Bytes b;
  b.str(magic).le32(u32(data.size())).le32(chunk_size);
  uint32_t offset = u32(12 + 4 * chunks.size());
  for (const std::string& c : chunks) {
    b.le32(offset);
    offset += u32(c.size());
  }
  for (const std::string& c : chunks) b.str(c);
  return b.data();
}

struct HpkStyle {
  uint32_t fragments = 1;      // per entry; with 8, each file's data lies in two of them
  uint32_t file_kind = 0;      // 0, or 0x80000000 as Jagged Alliance 3 marks files
  std::string magic = "ZLIB";  // for the compressed files
  uint32_t chunk_size = 4096;
  // As Surviving Mars' own tools write it: the files' data from 36, the listings behind
  // it, offset 12 the value 255 and no residual fragments.
  bool mod_tools = false;
};

// A "BPUL" archive of the files, their directories made from the names: header, the
// listings, the files' data (or the other way round), the fragment table. With view, also
// VIEW's lines.
std::string bpul(const Files& files, const HpkStyle& style, std::string* view = nullptr) {
  struct Node {
    std::string name;
    int file = -1;  // a directory when -1
    std::vector<size_t> children;
    uint32_t entry = 0;
  };
  std::vector<Node> nodes(1);
  for (size_t i = 0; i < files.size(); ++i) {
    size_t dir = 0, at = 0;
    const std::string& path = files[i].name;
    for (size_t cut; (cut = path.find('\\', at)) != std::string::npos; at = cut + 1) {
      std::string part = path.substr(at, cut - at);
      auto& kids = nodes[dir].children;
      auto it = std::find_if(kids.begin(), kids.end(),
                             [&](size_t k) { return nodes[k].file < 0 && nodes[k].name == part; });
      if (it != kids.end()) {
        dir = *it;
        continue;
      }
      nodes.push_back({part, -1, {}, 0});
      nodes[dir].children.push_back(nodes.size() - 1);
      dir = nodes.size() - 1;
    }
    nodes.push_back({path.substr(at), static_cast<int>(i), {}, 0});
    nodes[dir].children.push_back(nodes.size() - 1);
  }
  // Entries numbered from 1 (the root) in the order the walk meets them.
  std::vector<size_t> order;
  std::function<void(size_t)> number = [&](size_t n) {
    order.push_back(n);
    nodes[n].entry = u32(order.size());
    for (size_t k : nodes[n].children) number(k);
  };
  number(0);
  std::vector<std::string> listing(nodes.size());
  for (size_t n : order) {
    for (size_t k : nodes[n].children) {
      const Node& c = nodes[k];
      listing[n] += Bytes()
                        .le32(c.entry)
                        .le32(c.file < 0 ? 1 : style.file_kind)
                        .le16(u32(c.name.size()))
                        .str(c.name)
                        .data();
    }
  }
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> fragments(nodes.size());
  std::string body;
  uint32_t at = 36;
  auto add_listings = [&] {
    for (size_t n : order) {
      if (nodes[n].file >= 0) continue;
      fragments[n] = {{at + u32(body.size()), u32(listing[n].size())}};
      body += listing[n];
    }
  };
  if (!style.mod_tools) add_listings();
  for (size_t n : order) {
    if (nodes[n].file < 0) continue;
    const StoredFile& f = files[nodes[n].file];
    std::string stored = f.compressed ? hpk_packed(f.data, style.magic, style.chunk_size) : f.data;
    size_t first = style.fragments > 1 ? stored.size() / 2 : stored.size();
    uint32_t start = at + u32(body.size());
    fragments[n] = {{start, u32(first)}};
    body += stored.substr(0, first);
    if (style.fragments > 1) {
      // An unused fragment between two pieces that some other bytes keep apart.
      body += "GAP!";
      fragments[n].push_back({0, 0});
      fragments[n].push_back({start + u32(first) + 4, u32(stored.size() - first)});
      body += stored.substr(first);
    }
    if (view) {
      std::string name = f.name;
      if (f.compressed) {
        *view += view_line('Z', start, u32(stored.size()), name);
      } else {
        // Each piece; a file without bytes is listed at its first fragment.
        size_t lines = 0;
        for (const auto& [offset, size] : fragments[n]) {
          if (size == 0) continue;
          *view += view_line(' ', offset, size, name);
          ++lines;
        }
        if (lines == 0) *view += view_line(' ', start, 0, name);
      }
    }
  }
  if (style.mod_tools) add_listings();
  uint32_t table = at + u32(body.size());
  Bytes table_bytes;
  for (size_t n : order) {
    for (uint32_t k = 0; k < style.fragments; ++k) {
      auto piece = k < fragments[n].size() ? fragments[n][k] : std::pair<uint32_t, uint32_t>{};
      table_bytes.le32(piece.first).le32(piece.second);
    }
  }
  Bytes b;
  b.str("BPUL").le32(36).le32(style.fragments).le32(style.mod_tools ? 255 : 0xFFFFFFFF);
  b.le32(style.mod_tools ? 0 : table + table_bytes.size());
  b.le32(0).le32(1).le32(table).le32(u32(table_bytes.size()));
  return b.data() + body + table_bytes.data();
}

const Files kHpkFiles = {
    {"README.TXT", "stored as it is"},
    // Chunks that shrink around one that would not, which is kept as it is.
    {"DATA\\MAP.BIN", words(8192, 1) + pattern(4096, 2) + words(3000, 3), true},
    {"DATA\\SUB\\EMPTY.TXT", "", true},
    {"DATA\\SMALL.TXT", words(300, 4), true},
    {"DATA\\NONE.TXT", ""},
    {"LAST.BIN", pattern(9000, 5)},
};

FormatRow hpk_game_row(const std::string& label, const HpkStyle& style) {
  return {.label = label,
          .sw = "HPK",
          .automatic = true,
          .list_line = "HPK\t A- Haemimont Games, HPK-files",
          .build = [style](const Files& files) { return bpul(files, style); },
          .files = kHpkFiles,
          .cuts = {{.label = "inside the header", .keep = 35, .tail = kNotRecognized, .code = 3},
                   {.label = "inside the last slot", .keep = -4, .whole = 5}},
          .view =
              [style](const Files& files) {
                std::string view;
                bpul(files, style, &view);
                return view;
              }};
}

// A whole "BPUL" archive compressed in chunks.
FormatRow hpk_packed_row(const std::string& label, const std::string& magic) {
  const HpkStyle inner{.fragments = 1};
  FormatRow row = {
      .label = label,
      .sw = "HPK",
      .automatic = true,
      .list_line = "HPK\t A- Haemimont Games, HPK-files",
      .build = [=](const Files& files) { return hpk_packed(bpul(files, inner), magic, 32768); },
      .files = {{"A.TXT", words(50000, 6)}, {"DIR\\B.BIN", pattern(3000, 7)}},
      .cuts = {{.label = "inside the magic", .keep = 3, .tail = kNotRecognized, .code = 3}},
      .view =
          [=](const Files& files) {
            std::string view;
            bpul(files, inner, &view);
            return view;
          },
  };
  // A zlib stream cut short ends the run; an LZ4 chunk that does not decode is kept as it is.
  if (magic == "ZLIB") {
    row.skip[Check::kTruncatedPrefix] =
        "cut before its last chunk, it is read as the single file of the ZLIB variant";
    row.cuts.push_back({.label = "inside the last chunk",
                        .keep = -10,
                        .tail = kDecompressionError + kPrematureEnd});
  }
  return row;
}

// Stored names default to the output names widened to 16 bits.
std::string mmori(const Files& files, std::vector<std::u16string> stored_names = {}) {
  if (stored_names.empty()) {
    for (const StoredFile& f : files) stored_names.push_back(widen(f.name));
  }
  const size_t directory = 90;
  size_t data_start = directory;
  for (const auto& n : stored_names) data_start += 2 * (n.size() + 1) + 28;
  Bytes b;
  b.str(wide(u"Centauri Production Resource File 3.10\n\n")).le16(0);
  b.le32(u32(files.size())).le32(u32(directory));
  std::string data;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string s = stored_bytes(files[i]);
    b.str(wide(stored_names[i])).le16(0).zeros(8).le32(files[i].compressed ? 1 : 0);
    b.le32(u32(data_start + data.size())).le32(0).le32(u32(s.size())).le32(0);
    data += s;
  }
  return b.str(data).data();
}

// The last file's stream ends the container: cut there, it stops short of its end.
Cut inside_last_stream(size_t whole, std::string tail = kPrematureEnd) {
  return {
      .label = "inside the last stream", .keep = -5, .whole = whole, .partial = true, .tail = tail};
}

std::vector<FormatRow> rows() {
  const Files hpk_files = {{"C.DATX", pattern(5000, 6) + std::string(12000, 'h') + "tail", true}};
  return {
      {.label = "H3LOD",
       .sw = "H3LOD",
       .automatic = true,
       .list_line = "H3LOD\t A- Heroes of Might and Magic 3, LOD-files",
       .build = h3lod,
       .files = {{"ICON.DEF", pattern(9000, 2), true},
                 {"STORED.TXT", "kept as it is"},
                 {"EMPTY.TXT", ""},
                 {"MAP.H3M", std::string(20000, 'm'), true}},
       // Its first read is strict: short, but still "LOD" as far as it goes, the container
       // is cut short; already another text, it is not this format.
       .cuts = {{.label = "inside the signature, differing",
                 .keep = 2,
                 .tail = kNotRecognized,
                 .code = 3},
                {.label = "inside the header", .keep = 8},
                {.label = "inside the second entry", .keep = 92 + 32 + 10, .partial = true},
                inside_last_stream(3)},
       .unpack = zlib_unpack},
      {.label = "HF",
       .sw = "HF",
       .automatic = false,
       .list_line = "HF\t -- Hellforces, RES-files",
       .build = hf_with_z,
       .files = {{"MAP01.DA", pattern(12000, 1), true},
                 {"README.TX", "read me\r\n", true},
                 {"notes.tx", "n", true}},
       .cuts = {{.label = "inside the count", .keep = 3}, inside_last_stream(2)},
       .unpack = zlib_unpack,
       .skip = {{Check::kWrongSignature, "has no signature"}}},
      {.label = "HW",
       .sw = "HW",
       .automatic = true,
       .list_line = "HW\t A- Hostile Waters, MNG-files",
       .build = hw,
       .files = {{"maps/level1.map", pattern(8500, 3), true}, {"TEXT.TXT", "hostile", true}},
       .cuts = {{.label = "inside the signature", .keep = 3, .tail = kNotRecognized, .code = 3},
                inside_last_stream(1)},
       .unpack = zlib_unpack,
       .on_existing = OnExisting::kRunEnds},
      {.label = "JERICHO",
       .sw = "JERICHO",
       .automatic = true,
       .list_line = "JERICHO\t A- Jericho, .packed-files",
       .build = jericho,
       .files = {{"data/a.bin", pattern(100, 4), true}, {"B.TXT", std::string(9000, 'b'), true}},
       .cuts = {{.label = "inside the header", .keep = 11, .tail = kNotRecognized, .code = 3},
                inside_last_stream(1)},
       .unpack = zlib_unpack},
      {.label = "JERICHO_STORED",
       .sw = "JERICHO",
       .automatic = true,
       .list_line = "JERICHO\t A- Jericho, .packed-files",
       .build = jericho,
       .files = {{"A.TXT", "plain a"}, {"B.BIN", pattern(8001, 5)}},
       .cuts = {{.label = "inside the last file", .keep = -5, .whole = 1, .partial = true}}},
      {.label = "HPK",
       .sw = "HPK",
       .automatic = true,
       .list_line = "HPK\t A- Haemimont Games, HPK-files",
       .build = [](const Files& files) { return hpk_zlib(hpk_chunks(files)); },
       .files = hpk_files,
       // The last chunk runs to the end of the container, so its stream is cut short.
       .cuts = {{.label = "inside the header", .keep = 11, .tail = kNotRecognized, .code = 3},
                inside_last_stream(0, kDecompressionError + kPrematureEnd)},
       .view =
           [](const Files& files) {
             std::string view;
             hpk_zlib(hpk_chunks(files), &view, files[0].name);
             return view;
           },
       .on_existing = OnExisting::kReaderEnds,
       .skip = {{Check::kEmpty, "always holds its one output, named after the container"}}},
      hpk_game_row("HPK_BPUL_ZLIB", {}),
      hpk_game_row("HPK_BPUL_LZ4_FRAGMENTS",
                   {.fragments = 8, .file_kind = 0x80000000, .magic = "LZ4 "}),
      hpk_game_row("HPK_BPUL_ZSTD", {.magic = "ZSTD", .chunk_size = 32768}),
      hpk_game_row("HPK_BPUL_MOD_TOOLS", {.mod_tools = true}),
      hpk_packed_row("HPK_PACKED_ZLIB", "ZLIB"),
      hpk_packed_row("HPK_PACKED_LZ4", "LZ4 "),
      {.label = "MMORI",
       .sw = "MMORI",
       .automatic = true,
       .list_line = "MMORI\t A- Memento Mori, RES-files",
       .build = [](const Files& files) { return mmori(files); },
       .files = {{"LOGO.TGA", "stored bytes"},
                 {"SCRIPTS\\MAIN.TXT", pattern(10000, 7), true},
                 {"snd.wav", std::string(3000, 's'), true}},
       .cuts = {{.label = "inside the header", .keep = 89, .tail = kNotRecognized, .code = 3},
                inside_last_stream(2)},
       .unpack = zlib_unpack},
  };
}

INSTANTIATE_TEST_SUITE_P(ZlibCompressedFiles, FormatChecks, ::testing::ValuesIn(rows()), row_name);

TEST(ZlibCompressedFiles, ASpoiltCheckValueEndsTheRunAfterTheWholeFile) {
  for (const FormatRow& row : rows()) {
    if (!row.files.back().compressed) continue;
    SCOPED_TRACE(row.label);
    // Everything decodes, then the stream is refused.
    std::string spoilt = row.build(row.files);
    spoilt.back() = static_cast<char>(spoilt.back() ^ 0x55);
    Ran ran = run_on(spoilt, {"-" + row.sw});
    EXPECT_EQ(ran.result.code, 4);
    EXPECT_EQ(ran.result.out, extraction_log(row.files, kDecompressionError + kPrematureEnd));
    expect_made(ran.files, on_disk(row.files));
  }
}

// The files before the last are whole; the last holds at least `at_least` leading bytes
// of its content and nothing that is not its content.
void expect_kept(const Made& made, const Files& expected, size_t at_least) {
  ASSERT_EQ(made.size(), expected.size());
  const StoredFile& last = expected.back();
  for (const auto& [made_name, bytes] : made) {
    // A structured binding cannot be captured by every compiler; the lambda takes a copy.
    const std::string& name = made_name;
    if (name == disk_path(last.name)) {
      EXPECT_LE(bytes.size(), last.data.size());
      EXPECT_GE(bytes.size(), at_least);
      EXPECT_TRUE(bytes == last.data.substr(0, bytes.size())) << name;
    } else {
      auto it = std::find_if(expected.begin(), expected.end(),
                             [&](const StoredFile& f) { return disk_path(f.name) == name; });
      ASSERT_NE(it, expected.end()) << name;
      EXPECT_TRUE(it->data == bytes) << name;
    }
  }
}

TEST(ZlibCompressedFiles, DecodingThroughTheCopyChunks) {
  std::string garbage(60, '\x5A');
  std::string big = pattern(30000, 8);
  ASSERT_GT(zlib_compress(big).size(), 8000u);
  std::string sixteen_k = std::string(8000, 'x') + pattern(8000, 9);
  std::string cut_stream = zlib_compress(pattern(20000, 10));
  cut_stream.resize(cut_stream.size() / 2);

  // A JERICHO container whose streams are given as they are, with their length fields.
  auto container = [](const std::vector<std::pair<std::string, std::string>>& streams) {
    size_t directory = 12;
    for (const auto& s : streams) directory += s.first.size() + 12;
    Bytes b;
    b.str("BFPK").le32(1).le32(u32(streams.size()));
    std::string data;
    for (const auto& [name, stream] : streams) {
      b.le32(u32(name.size())).str(name).le32(0xFFFFFFFF).le32(u32(directory + data.size()));
      data += Bytes().le32(u32(stream.size())).str(stream).data();
    }
    return b.str(data).data();
  };

  // A stream followed by other bytes in its chunk, one that fills whole output buffers,
  // one that spans several input chunks, an empty copy, and the next stream decodes anew.
  Ran ran = run_on(container({{"A", zlib_compress("first") + garbage},
                              {"B", zlib_compress(sixteen_k)},
                              {"C", zlib_compress(big)},
                              {"D", ""},
                              {"E", zlib_compress("last")}}),
                   {"/JERICHO"});
  EXPECT_EQ(ran.result.code, 0);
  Files expected = {{"A", "first"}, {"B", sixteen_k}, {"C", big}, {"D", ""}, {"E", "last"}};
  EXPECT_EQ(ran.result.out, extraction_log(expected));
  expect_made(ran.files, on_disk(expected));

  // A stream that stops before its end: the decoder is drained, then refuses.
  Ran cut = run_on(container({{"A", zlib_compress("whole")}, {"B", cut_stream}}), {"/JERICHO"});
  EXPECT_EQ(cut.result.code, 4);
  Files cut_expected = {{"A", "whole"}, {"B", pattern(20000, 10)}};
  EXPECT_EQ(cut.result.out, extraction_log(cut_expected, kDecompressionError + kPrematureEnd));
  expect_kept(cut.files, cut_expected, 4000);
}

TEST(ZlibCompressedFiles, HpkChunkTables) {
  // A single chunk right after its one-entry table runs to the end of the container.
  const std::string single = hpk_zlib({pattern(100, 11)});
  ASSERT_EQ(single.substr(12, 4), std::string("\x10\0\0\0", 4));
  Ran ran = run_on(single, {"/HPK"});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, {{"C.DATX", pattern(100, 11)}});

  // The output is named after the container alone, wherever the container lies.
  {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "SUB");
    write_file(dir / "SUB/SOUND.HPK", single);
    Result r = run_kestrax(dir.path(), {"SUB/SOUND.HPK"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kHit + "\r\nSOUND.HPKX" + summary(1));
    EXPECT_EQ(read_file(dir / "SOUND.HPKX"), pattern(100, 11));
  }

  std::string a = zlib_compress("chunk a"), b = zlib_compress("chunk b");
  // Chunks stored in the other order than the table lists them: the first listed chunk
  // ends at the next table entry, before it begins, so its size wraps and the copy runs to
  // the end of the container, decoding that chunk's stream on the way.
  Bytes swapped;
  swapped.str("ZLIB").zeros(8).le32(u32(20 + b.size())).le32(20).str(b).str(a);
  Ran unordered = run_on(swapped.data(), {"/HPK"});
  EXPECT_EQ(unordered.result.code, 4);
  EXPECT_EQ(unordered.result.out, kHit + "\r\nC.DATX" + kPrematureEnd + summary(1));
  expect_made(unordered.files, {{"C.DATX", "chunk a"}});

  // A chunk that begins inside the table: the table would have no end.
  Bytes inside;
  inside.str("ZLIB").zeros(8).le32(14).le32(16).str(a);
  Ran endless = run_on(inside.data(), {"/HPK"});
  EXPECT_EQ(endless.result.code, 3);
  EXPECT_EQ(endless.result.out, kHit + "\r\nC.DATX" + kObjectionable + summary(1));
  expect_made(endless.files, {{"C.DATX", ""}});

  // Each table step reads an offset and the next four bytes: a table that is the whole
  // container leaves nothing to read behind its last entry.
  for (std::string tail : {std::string(), std::string("\x78", 1)}) {
    Bytes bare;
    bare.str("ZLIB").zeros(8).le32(16).str(tail);
    Ran empty = run_on(bare.data(), {"/HPK"});
    EXPECT_EQ(empty.result.code, 4);
    EXPECT_EQ(empty.result.out, kHit + "\r\nC.DATX" + kPrematureEnd + summary(1));
    expect_made(empty.files, {{"C.DATX", ""}});
  }
}

TEST(ZlibCompressedFiles, HpkDirectoryTree) {
  // Root: FIRST.TXT, directory A (directory B with FILE, empty directory E), LAST.BIN.
  const uint32_t listings = 36;
  auto record = [](Bytes& b, uint32_t slot, uint32_t kind, std::string_view name) {
    b.le32(slot).le32(kind).le16(u32(name.size())).str(name);
  };
  Bytes root, dir_a, dir_b;
  record(root, 2, 0, "FIRST.TXT");
  record(root, 3, 1, "A");
  record(root, 7, 0, "LAST.BIN");
  record(dir_a, 4, 1, "B");
  record(dir_a, 6, 1, "E");
  record(dir_b, 5, 0, "FILE");
  uint32_t root_at = listings, a_at = root_at + u32(root.size()), b_at = a_at + u32(dir_a.size());
  uint32_t table = b_at + u32(dir_b.size());
  uint32_t data = table + 7 * 8;
  std::string first = "first file", inner = pattern(9000, 12), last = "the last";
  auto build = [&](uint32_t a_size) {
    Bytes b;
    b.str("BPUL").le32(root_at).le32(1).le32(0xFFFFFFFF).zeros(12).le32(table).zeros(4);
    b.str(root).str(dir_a).str(dir_b);
    b.le32(root_at).le32(u32(root.size()));
    b.le32(data).le32(u32(first.size()));
    b.le32(a_at).le32(a_size);
    b.le32(b_at).le32(u32(dir_b.size()));
    b.le32(data + u32(first.size())).le32(u32(inner.size()));
    b.le32(0).le32(0);
    b.le32(data + u32(first.size() + inner.size())).le32(u32(last.size()));
    b.str(first).str(inner).str(last);
    return std::string(b.data());
  };
  const Files expected = {{"FIRST.TXT", first}, {"A\\B\\FILE", inner}, {"LAST.BIN", last}};
  const std::string tree = build(u32(dir_a.size()));
  for (bool forced : {true, false}) {
    Ran ran = run_on(tree, forced ? std::vector<std::string>{"/HPK"} : std::vector<std::string>{});
    EXPECT_EQ(ran.result.code, 0);
    EXPECT_EQ(ran.result.out, extraction_log(expected));
    expect_made(ran.files, on_disk(expected));
  }

  // A listing whose last record runs past the listing's size: the walk stops there.
  Ran overshoot = run_on(build(u32(dir_a.size()) - 1), {"/HPK"});
  EXPECT_EQ(overshoot.result.code, 3);
  EXPECT_EQ(overshoot.result.out,
            extraction_log({{"FIRST.TXT", first}, {"A\\B\\FILE", inner}}, kObjectionable));

  // A directory whose listing is the root's own: the walk would never end.
  std::string cyclic = tree;
  Bytes slot3;
  slot3.le32(root_at).le32(u32(root.size()));
  cyclic.replace(table + 16, 8, slot3.data());
  Ran cycle = run_on(cyclic, {"/HPK"});
  EXPECT_EQ(cycle.result.code, 3);
  EXPECT_TRUE(cycle.result.out.ends_with(kObjectionable + summary(u32(cycle.files.size()))))
      << cycle.result.out;
  EXPECT_GT(cycle.files.size(), 1u);

  // Thirty levels of two directories that share one listing each: a walk of 2^30
  // listings in a container of a few hundred bytes.
  const uint32_t levels = 30, shared_table = listings + 22 * levels;
  Bytes shared;
  shared.str("BPUL").le32(listings).le32(1).le32(0xFFFFFFFF).zeros(12).le32(shared_table);
  shared.zeros(4);
  for (uint32_t i = 0; i < levels; ++i) {
    record(shared, i + 2, 1, "a");
    record(shared, i + 2, 1, "b");
  }
  shared.le32(listings).le32(22);
  for (uint32_t i = 1; i <= levels; ++i) shared.le32(listings + 22 * i).le32(i < levels ? 22 : 0);
  Ran explosion = run_on(shared.data(), {"/HPK"});
  EXPECT_EQ(explosion.result.code, 3);
  EXPECT_EQ(explosion.result.out, kHit + kObjectionable);

  // Not "ZLIB", and too short for a "BPUL" header.
  Ran short_one = run_on(tree.substr(0, 35), {"/HPK"});
  EXPECT_EQ(short_one.result.code, 3);
  EXPECT_EQ(short_one.result.out, kHit + kNotRecognized);
}

TEST(ZlibCompressedFiles, HpkRecognisedByItsTable) {
  const Files files = {{"DIR\\A.TXT", words(5000, 9), true}, {"B.TXT", "b"}};
  const std::string archive = bpul(files, {.mod_tools = true});
  const uint32_t table = le32_of(archive, 28);
  auto with = [&](size_t at, uint32_t value) {
    std::string changed = archive;
    changed.replace(at, 4, Bytes().le32(value).data());
    return changed;
  };
  // Whatever offset 12 holds, in detection as in a forced run.
  for (uint32_t twelve : {0u, 255u, 0xFFFFFFFFu}) {
    for (bool forced : {true, false}) {
      Ran ran = run_on(with(12, twelve),
                       forced ? std::vector<std::string>{"/HPK"} : std::vector<std::string>{});
      EXPECT_EQ(ran.result.code, 0);
      expect_made(ran.files, on_disk(files));
    }
  }
  // A table whose size is no whole number of slots, slot 1 past the end, or a root listing
  // that slot 1 places past the end: not this format.
  const uint32_t size = u32(archive.size());
  for (const std::string& bad : {with(32, le32_of(archive, 32) + 4), with(28, size - 4),
                                 with(table, size - 2), with(table + 4, size)}) {
    Ran ran = run_on(bad, {"/HPK"});
    EXPECT_EQ(ran.result.code, 3);
    EXPECT_EQ(ran.result.out, kHit + kNotRecognized);
  }
}

TEST(ZlibCompressedFiles, HpkCompressedFilesHoldTogetherOrAreKept) {
  const std::string text = words(10000, 8);
  // Chunks of 4096: the second one of each file spoilt so that it does not decode (LZ4),
  // or does not begin a zlib stream.
  auto spoilt = [&](const std::string& magic, char filler) {
    std::string packed = hpk_packed(text, magic, 4096);
    uint32_t second = le32_of(packed, 16), third = le32_of(packed, 20);
    packed.replace(second, third - second, third - second, filler);
    return std::pair{
        packed, text.substr(0, 4096) + std::string(third - second, filler) + text.substr(8192)};
  };
  auto [lz4, lz4_made] = spoilt("LZ4 ", '\xFF');
  auto [zlib, zlib_made] = spoilt("ZLIB", 'x');
  // Headers that do not hold together: the file is kept as it is.
  const std::string loose = "ZLIB" + std::string(8, '\0') + "not compressed";
  const std::string empty_and_more = Bytes().str("ZSTD").le32(0).le32(4096).le32(16).data();
  const Files stored = {
      {"LZ4.TXT", lz4}, {"ZLIB.TXT", zlib}, {"LOOSE.TXT", loose}, {"EMPTY.TXT", empty_and_more}};
  // Kinds whose low 16 bits are clear are files.
  Ran ran = run_on(bpul(stored, {.file_kind = 0x00010000}), {"/HPK"});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, {{"EMPTY.TXT", empty_and_more},
                          {"LOOSE.TXT", loose},
                          {"LZ4.TXT", lz4_made},
                          {"ZLIB.TXT", zlib_made}});

  // Listings for scripts tell the decoded size, and that LZ4 and Zstandard are decoded by
  // the reader itself.
  for (auto [magic, method] :
       {std::pair{"ZLIB", "zlib"}, std::pair{"LZ4 ", "own"}, std::pair{"ZSTD", "own"}}) {
    Ran listed = run_on(bpul({{"A.TXT", text, true}, {"B.TXT", "b"}}, {.magic = magic}),
                        {"--list=tsv", "/HPK"});
    EXPECT_EQ(listed.result.code, 0);
    EXPECT_NE(listed.result.out.find("\t10000\t" + std::string(method) + "\n"), std::string::npos)
        << listed.result.out;
    EXPECT_TRUE(listed.result.out.ends_with("\t1\t\tstored\n")) << listed.result.out;
  }

  // A compressed archive that holds no "BPUL" archive is written out decoded.
  ran = run_on(hpk_packed(text, "ZSTD", 2048), {});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, kHit + "\r\nC.DATX" + summary(1));
  expect_made(ran.files, {{"C.DATX", text}});
}

// A "BPUL" archive of more than 4 GiB, sparse on disk: its root listing, or a file
// compressed in chunks, runs across the 4 GiB mark.
TEST(ZlibCompressedFiles, HpkDataPast4GiB) {
  ScratchDir dir;
  const uint64_t size = 0x100001000ull;
  const std::string plain = "stored low";
  const std::string text = words(10000, 13);
  const std::string packed = hpk_packed(text, "ZLIB", 4096);
  Bytes listing;
  listing.le32(2).le32(0).le16(5).str("A.TXT").le32(3).le32(0).le16(5).str("B.TXT");
  const uint32_t table = 36, low = 0x1000, high = 0xFFFFFFF8u;
  for (bool listing_high : {true, false}) {
    SCOPED_TRACE(listing_high);
    const uint32_t listing_at = listing_high ? high : low;
    const uint32_t packed_at = listing_high ? low : high;
    const uint32_t plain_at = 0x8000;
    Bytes head;
    head.str("BPUL").le32(listing_at).le32(1).le32(0xFFFFFFFF).zeros(12).le32(table).le32(24);
    head.le32(listing_at).le32(u32(listing.size()));
    head.le32(plain_at).le32(u32(plain.size()));
    head.le32(packed_at).le32(u32(packed.size()));
    const std::string path = dir / "BIG.HPK";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    struct stat st {};
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::fstat(fd, &st) != 0 ||
        static_cast<uint64_t>(st.st_blocks) * 512 >= size) {
      ::close(fd);
      GTEST_SKIP() << "the file system of " << dir.path() << " keeps no sparse files";
    }
    auto put = [&](uint64_t at, const std::string& bytes) {
      ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
                static_cast<ssize_t>(bytes.size()));
    };
    put(0, head.data());
    put(listing_at, listing.data());
    put(plain_at, plain);
    put(packed_at, packed);
    ::close(fd);
    const std::string out = dir / (listing_high ? "listing" : "file");
    std::filesystem::create_directory(out);
    Result r = run_kestrax(out, {"/HPK", "../BIG.HPK"});
    const Files expected = {{"A.TXT", plain}, {"B.TXT", text}};
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, extraction_log(expected));
    EXPECT_EQ(read_file(out + "/A.TXT"), plain);
    EXPECT_TRUE(read_file(out + "/B.TXT") == text);
  }
}

TEST(ZlibCompressedFiles, NamesAndRulesOfSingleFormats) {
  // HF: only a final Z or z is dropped.
  const Files hf_files = {{"MAP01.DA", "map", true}, {"README.TXT", "read", true}};
  Ran hf_ran = run_on(hf(hf_files, {"MAP01.DAZ", "README.TXT"}), {"/HF"});
  EXPECT_EQ(hf_ran.result.code, 0);
  EXPECT_EQ(hf_ran.result.out, extraction_log(hf_files));
  expect_made(hf_ran.files, on_disk(hf_files));

  // MMORI: a character whose low byte is 0 ends the name; the entry still parses.
  const Files cut_name = {{"AB", "first", true}, {"NEXT.TXT", "second"}};
  Ran ran = run_on(mmori(cut_name, {u"AB\u0100CD", u"NEXT.TXT"}), {"/MMORI"});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, on_disk(cut_name));

  // HW: a name of 259 characters fits its window (with a directory, as the host limits
  // each component); one of 260 cannot be parsed.
  std::string long_name = std::string(200, 'd') + "/" + std::string(58, 'f');
  ASSERT_EQ(long_name.size(), 259u);
  const Files fits = {{long_name, "long", true}, {"NEXT", "next", true}};
  Ran hw_ran = run_on(hw(fits), {"/HW"});
  EXPECT_EQ(hw_ran.result.code, 0);
  expect_made(hw_ran.files, on_disk(fits));
  Ran too_long = run_on(hw({{long_name + "x", "long", true}}), {"/HW"});
  EXPECT_EQ(too_long.result.code, 3);
  EXPECT_EQ(too_long.result.out, kHit + kObjectionable);

  // Names that run past their field or window are not handled.
  Ran hf_full = run_on(hf({{"x", "x", true}}, {std::string(128, 'N')}), {"/HF"});
  EXPECT_EQ(hf_full.result.code, 3);
  EXPECT_EQ(hf_full.result.out, kHit + kObjectionable);

  Ran mm_ran = run_on(mmori({{"x", "x", true}}, {std::u16string(260, u'W')}), {"/MMORI"});
  EXPECT_EQ(mm_ran.result.code, 3);
  EXPECT_EQ(mm_ran.result.out, kHit + kObjectionable);

  Bytes big_name;
  big_name.str("BFPK").le32(0).le32(1).le32(16000).str(std::string(16000, 'j')).le32(0).le32(0);
  Ran jr = run_on(big_name.data(), {"/JERICHO"});
  EXPECT_EQ(jr.result.code, 3);
  EXPECT_EQ(jr.result.out, kHit + kObjectionable);

  // H3LOD in detection: a container too short to say LOD is another format's; one that
  // says LOD but ends inside its header is cut short.
  Ran tiny = run_on("LO", {});
  EXPECT_EQ(tiny.result.code, 3);
  EXPECT_EQ(tiny.result.out, kHit + kNotRecognized);
  Ran short_header = run_on(std::string("LOD\0\0\0\0\0", 8), {});
  EXPECT_EQ(short_header.result.code, 4);
  EXPECT_EQ(short_header.result.out, kHit + kPrematureEnd);
}

TEST(ZlibCompressedFiles, ViewInDecimal) {
  std::string a(3000, 'a');
  size_t a_size = zlib_compress(a).size();
  Ran decimal = run_on(h3lod({{"A.TXT", a, true}, {"B.TXT", "bb"}}), {"/VIEW=D", "/H3LOD"});
  EXPECT_EQ(decimal.result.code, 0);
  std::string a_digits = std::to_string(a_size), b_digits = std::to_string(156 + a_size);
  EXPECT_EQ(decimal.result.out, kHit + "Z" + std::string(11, ' ') + "156" +
                                    std::string(14 - a_digits.size(), ' ') + a_digits +
                                    " A.TXT\r\n" + " " + std::string(14 - b_digits.size(), ' ') +
                                    b_digits + std::string(13, ' ') + "2 B.TXT\r\n");
  EXPECT_TRUE(decimal.files.empty());
}

}  // namespace
}  // namespace kestrax::test
