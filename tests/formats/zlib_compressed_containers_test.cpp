// The readers of containers whose files are zlib streams: COMBWING, BV, BZ, DCP, AZP and
// ARCH.
#include <gtest/gtest.h>

#include <algorithm>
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

// A file is stored when its two sizes agree, so a compressed one must not keep its size.
void require_sizes_differ(const StoredFile& f, size_t stored) {
  if (f.compressed && stored == f.data.size()) {
    throw std::invalid_argument(f.name + ": the stream is as long as the file");
  }
}

// Name fields of different widths, each with at least one zero byte.
std::string combwing(const Files& files) {
  std::vector<std::string> fields;
  size_t data_start = 16;
  for (size_t i = 0; i < files.size(); ++i) {
    fields.push_back(files[i].name + std::string(1 + i % 3, '\0'));
    data_start += 16 + fields.back().size();
  }
  Bytes b;
  b.str("DPK4").zeros(8).le32(u32(files.size()));
  std::string data;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string s = stored_bytes(files[i]);
    require_sizes_differ(files[i], s.size());
    b.le32(u32(16 + fields[i].size())).le32(u32(files[i].data.size())).le32(u32(s.size()));
    b.le32(u32(data_start + data.size())).str(fields[i]);
    data += s;
  }
  return b.str(data).data();
}

// The first entry at 12, the others laid out behind it in reverse order of the chain,
// each followed by its stream; an entry without a file stands between the first two.
std::string bv(const Files& files) {
  require_compressed(files, "BV");
  struct Link {
    bool holds;
    std::string name, stream;
  };
  std::vector<Link> chain;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i == 1) chain.push_back({false, "PASSED.OVER", ""});
    chain.push_back({true, files[i].name, zlib_compress(files[i].data)});
  }
  if (chain.empty()) chain.push_back({false, "NOTHING", ""});
  std::vector<size_t> at(chain.size());
  size_t end = 12;
  auto place = [&](size_t k) {
    at[k] = end;
    end += 276 + chain[k].stream.size();
  };
  place(0);
  for (size_t k = chain.size() - 1; k >= 1; --k) place(k);
  std::string out(end, '\0');
  out.replace(0, 12, std::string("SFILESYSTEM\0", 12));
  for (size_t k = 0; k < chain.size(); ++k) {
    Bytes e;
    e.le32(chain[k].holds ? 7 : 0).field(chain[k].name, 256).le32(u32(chain[k].stream.size()));
    e.le32(0x11111111).le32(0x22222222).le32(k + 1 < chain.size() ? u32(at[k + 1]) : 0);
    out.replace(at[k], 276 + chain[k].stream.size(), e.data() + chain[k].stream);
  }
  return out;
}

constexpr char kDcpKey = 0x44;

// The data behind the header, the directory behind the data. Every other name field holds
// the name's terminator and bytes behind it.
std::string dcp(const Files& files) {
  Bytes b;
  b.str(std::string_view("\xDE\xAD\xC0\xDEJUNK", 8)).le32(512).zeros(116).le32(0);
  std::string data;
  Bytes directory;
  directory.u8(7).str("PACKAGE").u8(0x99).le32(u32(files.size()));
  for (size_t i = 0; i < files.size(); ++i) {
    const StoredFile& f = files[i];
    std::string s = stored_bytes(f);
    std::string field = i % 2 ? f.name + std::string("\0junk", 5) : f.name;
    for (char& c : field) c ^= kDcpKey;
    directory.u8(u32(field.size())).str(field).le32(u32(132 + data.size()));
    directory.le32(u32(f.data.size())).le32(f.compressed ? u32(s.size()) : 0).zeros(12);
    data += s;
  }
  b.patch_le32(128, u32(132 + data.size()));
  return b.str(data).str(directory).data();
}

// The directory cipher; the initial state is the game's, any value of it will do here.
struct AzpCipher {
  uint16_t a, d;
  explicit AzpCipher(uint32_t initial)
      : a(static_cast<uint16_t>(initial >> 16)), d(static_cast<uint16_t>(initial)) {}
  uint8_t step(uint8_t byte, bool enciphering) {
    uint32_t product = uint32_t{a} * d;
    uint16_t t = static_cast<uint16_t>((product >> 16) ^ static_cast<uint16_t>(product - 1));
    uint8_t other = static_cast<uint8_t>(t ^ byte);
    uint8_t e = enciphering ? other : byte;
    uint8_t p = enciphering ? byte : other;
    a = static_cast<uint16_t>((t & 0xFF00) | e);
    d = static_cast<uint16_t>((t & 0xFF00) | p);
    return other;
  }
};

constexpr uint32_t kAzpInitial = 0x3C5A9E17;

// Compressed files only; an empty one is stored as a compressed size of 0.
std::string azp(const Files& files, uint32_t initial = kAzpInitial) {
  require_compressed(files, "AZP");
  size_t data_start = 16;
  for (const StoredFile& f : files) data_start += 4 + f.name.size() + 12;
  Bytes directory;
  std::string data;
  for (const StoredFile& f : files) {
    std::string s = f.data.empty() ? "" : zlib_compress(f.data);
    directory.le32(u32(f.name.size())).str(f.name).le32(u32(data_start + data.size()));
    directory.le32(u32(s.size())).le32(0xFEEDF00D);
    data += s;
  }
  std::string enciphered = directory.data();
  AzpCipher cipher(initial);
  for (char& c : enciphered) c = static_cast<char>(cipher.step(static_cast<uint8_t>(c), true));
  return Bytes()
      .str(std::string_view("AZP\x01", 4))
      .le32(0)
      .le32(6)
      .le32(u32(files.size()))
      .str(enciphered)
      .str(data)
      .data();
}

// Files are grouped into directories by the path before their last backslash, with an
// empty directory first; every other directory path is stored with its backslash.
// Compressed files are blocks of at most 6000 bytes, zlib streams and plain ones in turn.
// With view, VIEW's lines: one per stored file, one per block.
std::string arch(const Files& files, std::string* view = nullptr) {
  std::string names = std::string(1, '\0');  // position 0: the empty path
  auto name_at = [&](const std::string& text) {
    uint32_t at = u32(names.size());
    names += text + '\0';
    return at;
  };
  struct Directory {
    uint32_t path, files;
  };
  std::vector<Directory> directories = {{name_at("UNUSED"), 0}};
  std::vector<std::string> leaves;
  std::string current = "\x01";  // no directory yet
  for (const StoredFile& f : files) {
    size_t cut = f.name.rfind('\\');
    std::string path = cut == std::string::npos ? "" : f.name.substr(0, cut);
    leaves.push_back(cut == std::string::npos ? f.name : f.name.substr(cut + 1));
    if (path != current) {
      bool with_backslash = !path.empty() && directories.size() % 2 == 0;
      directories.push_back({path.empty() ? 0 : name_at(path + (with_backslash ? "\\" : "")), 0});
      current = path;
    }
    ++directories.back().files;
  }
  std::vector<uint32_t> leaf_at;
  for (const std::string& leaf : leaves) leaf_at.push_back(name_at(leaf));

  const size_t data_start = 48 + names.size() + 32 * files.size() + 16 * directories.size();
  std::string data;
  Bytes entries;
  for (size_t i = 0; i < files.size(); ++i) {
    const StoredFile& f = files[i];
    while ((data_start + data.size()) % 4) data += '\xCC';
    const uint32_t offset = u32(data_start + data.size());
    std::string stored;
    if (!f.compressed) {
      stored = f.data;
      if (view) *view += view_line(' ', offset, u32(stored.size()), f.name);
    } else {
      for (size_t at = 0, j = 0; at < f.data.size(); at += 6000, ++j) {
        while ((offset + stored.size()) % 4) stored += '\xCC';
        std::string piece = f.data.substr(at, 6000);
        std::string block = j % 2 ? piece : zlib_compress(piece);
        if (view) {
          *view += view_line(j % 2 ? ' ' : 'Z', offset + u32(stored.size()) + 8, u32(block.size()),
                             f.name);
        }
        stored += Bytes().le32(u32(block.size())).le32(u32(piece.size())).str(block).data();
      }
      require_sizes_differ(f, stored.size());
    }
    entries.le32(leaf_at[i]).le32(offset).le32(0).le32(u32(stored.size())).le32(0);
    entries.le32(u32(f.data.size())).zeros(8);
    data += stored;
  }
  Bytes b;
  b.str(std::string_view("LTAR\x03\0\0\0", 8)).le32(u32(names.size()));
  b.le32(u32(directories.size())).le32(u32(files.size())).zeros(28).str(names).str(entries);
  for (const Directory& d : directories) b.le32(d.path).zeros(8).le32(d.files);
  return b.str(data).data();
}

// The last file's stream ends the container: cut there, it stops short of its end.
Cut inside_last_stream(size_t whole) {
  return {.label = "inside the last stream", .keep = -5, .whole = whole, .partial = true};
}

Cut inside_header(int64_t keep) {
  return {.label = "inside the header", .keep = keep, .tail = kNotRecognized, .code = 3};
}

std::vector<FormatRow> rows() {
  return {
      {.label = "COMBWING",
       .sw = "COMBWING",
       .automatic = true,
       .list_line = "COMBWING A- Combat Wings, file 'data'",
       .build = combwing,
       .files = {{"DATA\\MAP.BIN", pattern(9000, 1), true},
                 // Stored as it is, although its bytes are a zlib stream.
                 {"RAW.Z", zlib_compress("looks packed")},
                 {"EMPTY", ""},
                 {"snd/engine.wav", std::string(20000, 's'), true}},
       .cuts = {inside_header(15), inside_last_stream(3)},
       .unpack = zlib_unpack},
      {.label = "BV",
       .sw = "BV",
       .automatic = true,
       .list_line = "BV\t A- Beach Volleyball Online, RAD-files",
       .build = bv,
       .files = {{"court.tga", pattern(10000, 2), true},
                 {"SOUND\\WHISTLE.WAV", "whistle", true},
                 {"ball.dds", std::string(9000, 'b'), true}},
       // The entry without a file lies at the end of the container.
       .cuts = {inside_header(11),
                {.label = "inside the passed-over entry", .keep = -5, .whole = 1}},
       .unpack = zlib_unpack},
      {.label = "BZ",
       .sw = "BZ",
       .automatic = false,
       .list_line = "BZ\t -- Border Zone, RES-files",
       .build = bz_with_z,
       .files = {{"MAP01.DA", pattern(12000, 3), true},
                 {"README.TX", "read me\r\n", true},
                 {"notes.tx", "n", true}},
       .cuts = {{.label = "inside the count", .keep = 3, .tail = kNotRecognized, .code = 3},
                inside_last_stream(2)},
       .unpack = zlib_unpack,
       .skip = {{Check::kWrongSignature, "has no signature"}}},
      {.label = "DCP",
       .sw = "DCP",
       .automatic = true,
       .list_line = "DCP\t A- Wintermute Games, DCP-files",
       .build = dcp,
       .files = {{"data\\scene.scn", pattern(12000, 4), true},
                 {"README.TXT", "stored text"},
                 {"EMPTY.BIN", ""},
                 {"sound.ogg", std::string(9000, 'o'), true}},
       .cuts = {inside_header(131), {.label = "inside the directory", .keep = -10, .whole = 3}},
       .unpack = zlib_unpack},
      {.label = "AZP",
       .sw = "AZP",
       .automatic = true,
       .list_line = "AZP\t A- 7.62: High Calibre, AZP-files",
       .build = [](const Files& files) { return azp(files); },
       .files = {{"textures\\gun.dds", pattern(9000, 5), true},
                 {"sound/shot.wav", "bang", true},
                 {"LEVEL.MAP", std::string(15000, 'l'), true}},
       .cuts = {inside_header(15), inside_last_stream(2)},
       .unpack = zlib_unpack},
      {.label = "ARCH",
       .sw = "ARCH",
       .automatic = true,
       .list_line = "ARCH\t A- Monolith-games ARCH?"
                    "?-files",
       .build = [](const Files& files) { return arch(files); },
       .files = {{"SOUND.WAV", pattern(13000, 6), true},
                 {"TEX\\WALL.DTX", "stored wall"},
                 // Stored as it is, although its bytes are a zlib stream.
                 {"TEX\\RAW.Z", zlib_compress("looks packed")},
                 {"WORLDS\\LVL\\A.DAT", std::string(7000, 'w'), true}},
       .cuts = {inside_header(47), inside_last_stream(3)},
       .view =
           [](const Files& files) {
             std::string view;
             arch(files, &view);
             return view;
           }},
  };
}

INSTANTIATE_TEST_SUITE_P(ZlibCompressedContainers, FormatChecks, ::testing::ValuesIn(rows()),
                         row_name);

TEST(ZlibCompressedContainers, BvChainOfEntries) {
  const std::string stream = zlib_compress("served");
  auto entry = [&](uint32_t holds, uint32_t next) {
    return Bytes()
        .le32(holds)
        .field("BALL.TXT", 256)
        .le32(u32(stream.size()))
        .zeros(8)
        .le32(next)
        .str(stream)
        .data();
  };
  const std::string head("SFILESYSTEM\0", 12);
  // The first entry ends the chain: one file, whatever lies behind it.
  Ran one = run_on(head + entry(1, 0) + entry(1, 0), {"/BV"});
  EXPECT_EQ(one.result.code, 0);
  EXPECT_EQ(one.result.out, extraction_log({{"BALL.TXT", "served"}}));
  // An entry that names itself as the next would be read for ever.
  Ran cycle = run_on(head + entry(1, 12), {"/BV"});
  EXPECT_EQ(cycle.result.code, 3);
  EXPECT_EQ(cycle.result.out, kHit + "\r\nBALL.TXT" + kObjectionable + summary(1));
  expect_made(cycle.files, {{"BALL.TXT", "served"}});
  // A chain that leads behind the container's end.
  Ran beyond = run_on(head + entry(0, 5000), {"/BV"});
  EXPECT_EQ(beyond.result.code, 4);
  EXPECT_EQ(beyond.result.out, kHit + kPrematureEnd);
}

TEST(ZlibCompressedContainers, BzDropsOnlyAFinalZ) {
  const Files files = {{"A.TX", "upper", true},
                       {"B.TX", "lower", true},
                       {"C.TXT", "plain", true},
                       {"D.ZIP", "zip", true}};
  Ran ran = run_on(bz(files, {"A.TXZ", "B.TXz", "C.TXT", "D.ZIP"}), {"/BZ"});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, extraction_log(files));
  expect_made(ran.files, on_disk(files));

  // A record too small for its leading field: its size wraps, and the copy runs to the end.
  Bytes tiny;
  tiny.le32(1).field("X.DAZ", 128).le32(140).le32(3).str("abc");
  Ran bad = run_on(tiny.data(), {"/BZ"});
  EXPECT_EQ(bad.result.code, 4);
  EXPECT_EQ(bad.result.out, kHit + "\r\nX.DA" + kPrematureEnd + summary(1));
  expect_made(bad.files, {{"X.DA", ""}});
}

TEST(ZlibCompressedContainers, DcpHeaderValue) {
  std::string container = dcp({{"A.TXT", "a"}});
  container[9] = 3;  // 0x300 instead of 0x200
  Ran ran = run_on(container, {"/DCP"});
  EXPECT_EQ(ran.result.code, 3);
  EXPECT_EQ(ran.result.out, kHit + kNotRecognized);
}

TEST(ZlibCompressedContainers, CombwingEntryShorterThanItsFields) {
  Bytes b;
  b.str("DPK4").zeros(8).le32(2).le32(15).le32(0).le32(0).le32(0);
  Ran ran = run_on(b.data(), {"/COMBWING"});
  EXPECT_EQ(ran.result.code, 3);
  EXPECT_EQ(ran.result.out, kHit + kObjectionable);
}

// The states that the cipher can have behind the directory's first byte and that give
// zero bytes 1 to 3, in the order (high byte of t, first plain byte).
std::vector<std::pair<uint16_t, uint16_t>> azp_candidates(const std::string& container) {
  std::vector<std::pair<uint16_t, uint16_t>> found;
  auto e = [&](size_t i) { return static_cast<uint8_t>(container[16 + i]); };
  for (uint32_t high = 0; high < 256; ++high) {
    for (uint32_t first = 0; first < 256; ++first) {
      AzpCipher c(0);
      c.a = static_cast<uint16_t>(high << 8 | e(0));
      c.d = static_cast<uint16_t>(high << 8 | first);
      const AzpCipher start = c;
      if (c.step(e(1), false) == 0 && c.step(e(2), false) == 0 && c.step(e(3), false) == 0) {
        found.emplace_back(start.a, start.d);
      }
    }
  }
  return found;
}

TEST(ZlibCompressedContainers, AzpReadsWhateverTheInitialState) {
  const Files files = {{"first.txt", "one", true}, {"SECOND.BIN", pattern(3000, 7), true}};
  for (uint32_t initial : {0u, 0xFFFFFFFFu, 0x00010001u, 0x8000FFFFu, 0x13579BDFu}) {
    SCOPED_TRACE(initial);
    Ran ran = run_on(azp(files, initial), {"/AZP"});
    EXPECT_EQ(ran.result.code, 0);
    EXPECT_EQ(ran.result.out, extraction_log(files));
    expect_made(ran.files, on_disk(files));
  }

  // A container in which a wrong state also deciphers the first three zero bytes, and comes
  // first in the search: the first entry tells them apart.
  uint32_t initial = 1;
  std::string tricky;
  for (;; ++initial) {
    ASSERT_LT(initial, 100000u) << "no container with two candidates";
    tricky = azp(files, initial);
    AzpCipher right(initial);
    right.step(static_cast<uint8_t>(tricky[16]), false);
    auto candidates = azp_candidates(tricky);
    if (candidates.size() > 1 && candidates[0] != std::make_pair(right.a, right.d)) break;
  }
  Ran ran = run_on(tricky, {"/AZP"});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, extraction_log(files));
  expect_made(ran.files, on_disk(files));
}

TEST(ZlibCompressedContainers, AzpEmptyFilesAndUndecipherableDirectories) {
  // An empty file is no stream: the output is empty, and VIEW lists it with size 0.
  const Files files = {{"EMPTY.TXT", "", true}, {"NEXT.TXT", "next", true}};
  const std::string container = azp(files);
  Ran ran = run_on(container, {"/AZP"});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, extraction_log(files));
  expect_made(ran.files, on_disk(files));
  const uint32_t data = 16 + (4 + 9 + 12) + (4 + 8 + 12);
  Ran view = run_on(container, {"/VIEW", "/AZP"});
  EXPECT_EQ(view.result.out,
            kHit + view_line('Z', data, 0, "EMPTY.TXT") +
                view_line('Z', data, u32(zlib_compress("next").size()), "NEXT.TXT"));

  // Directory bytes for which no state gives a name length below 256.
  std::string bytes;
  for (uint32_t seed = 1;; ++seed) {
    ASSERT_LT(seed, 1000u);
    bytes = Bytes()
                .str(std::string_view("AZP\x01", 4))
                .le32(0)
                .le32(6)
                .le32(1)
                .str(pattern(40, seed))
                .data();
    if (azp_candidates(bytes).empty()) break;
  }
  Ran garbage = run_on(bytes, {"/AZP"});
  EXPECT_EQ(garbage.result.code, 3);
  EXPECT_EQ(garbage.result.out, kHit + kObjectionable);

  // The header's value 6.
  std::string other = azp(files);
  other[8] = 7;
  Ran seven = run_on(other, {"/AZP"});
  EXPECT_EQ(seven.result.code, 3);
  EXPECT_EQ(seven.result.out, kHit + kNotRecognized);
}

// A path or name that runs past the end of the container: the name table ends early.
TEST(ZlibCompressedContainers, ArchTextsBeyondTheEnd) {
  const std::string good = arch({{"DIR\\A.TXT", "a"}});
  const uint32_t names = static_cast<uint8_t>(good[8]);
  const uint32_t file_entry = 48 + names;
  const uint32_t directory_entry = file_entry + 32 + 16;  // behind the one without files
  for (uint32_t at : {directory_entry, file_entry}) {
    SCOPED_TRACE(at);
    Bytes patched;
    patched.str(good).patch_le32(at, u32(good.size() - 48 - 1));
    Ran ran = run_on(patched.data(), {"/ARCH"});
    EXPECT_EQ(ran.result.code, 4);
    EXPECT_EQ(ran.result.out, kHit + kPrematureEnd);
    EXPECT_TRUE(ran.files.empty());
  }
}

TEST(ZlibCompressedContainers, ArchLongPaths) {
  // A path without its zero within 260 bytes keeps 259 of them; a path and a name that are
  // longer together than that are kept whole.
  const std::string dir = std::string(100, 'd') + "\\" + std::string(100, 'e') + "\\";
  const std::string long_path = dir + std::string(100, 'f');
  const std::string name = std::string(200, 'n');
  std::string container = arch({{long_path + "\\" + name, "x"}});
  Ran ran = run_on(container, {"/ARCH"});
  EXPECT_EQ(ran.result.code, 0);
  const std::string kept = long_path.substr(0, 259) + "\\" + name;
  EXPECT_EQ(ran.result.out, extraction_log({{kept, "x"}}));
  expect_made(ran.files, on_disk({{kept, "x"}}));
}

}  // namespace
}  // namespace kestrax::test
