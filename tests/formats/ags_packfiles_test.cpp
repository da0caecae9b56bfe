// The reader of Adventure Game Studio packfiles: every directory version, packfiles appended
// to an executable, and files kept in part files beside the container.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/e2e.h"
#include "support/family.h"
#include "support/messages.h"

namespace kestrax::test {
namespace {

const std::string kListLine = "AGS\t A- Adventure Game Studio, EXE/0xx-Files";
const std::string kTrailerText("CLIB\x01\x02\x03\x04SIGE", 12);
constexpr uint8_t kNameKey[11] = {0x51, 0x6F, 0x02, 0xB3, 0x07, 0x54, 0x75, 0x72, 0x6E, 0x73, 0x6B};
// The games' own key, "My\x01\xDE\x04Jibzle".
constexpr uint8_t kGameKey[11] = {0x4D, 0x79, 0x01, 0xDE, 0x04, 0x4A, 0x69, 0x62, 0x7A, 0x6C, 0x65};
constexpr uint8_t kVersion6Key = 0x2A;
constexpr uint32_t kSeed = 0x0BADC0DE;
constexpr uint32_t kSeedConstant = 9338638;

struct Layout {
  int version;
  bool appended = false;                          // behind an executable, found through the trailer
  std::vector<std::string> parts = {"GAME.EXE"};  // part names; part 0 is the packfile
  std::vector<uint8_t> part_of = {};              // each file's part; all in part 0 when empty
  // Version 21: the stored name of each file, unterminated, instead of its name.
  std::vector<std::string> raw_names = {};
  // As the games write them: names enciphered with the games' key, and each part file's
  // header carrying the part's own index.
  bool game = false;
};

struct Built {
  std::string container;
  std::vector<std::string> parts;  // the contents of part files 1, 2, ...
};

std::string header(int version, uint8_t byte6 = 0) {
  return Bytes().str("CLIB").u8(0x1A).u8(u32(version)).u8(byte6).data();
}

// Names of versions 11 to 20: each byte, the terminator and the filling included, plus
// the key byte of its place.
std::string keyed(std::string plain, const uint8_t* key = kNameKey) {
  for (size_t i = 0; i < plain.size(); ++i) {
    plain[i] = static_cast<char>(plain[i] + key[i % sizeof kNameKey]);
  }
  return plain;
}

Bytes& le64(Bytes& b, uint64_t v) {
  return b.le32(static_cast<uint32_t>(v)).le32(static_cast<uint32_t>(v >> 32));
}

// Version 30: flags, the part names and then a record per file, all names zero-terminated;
// offsets and sizes of 8 bytes.
std::string version30(const Files& files, const Layout& layout, Built& built) {
  Bytes head;
  head.str(header(30)).le32(0).le32(u32(layout.parts.size()));
  for (const std::string& part : layout.parts) head.str(part).u8(0);
  head.le32(u32(files.size()));
  size_t data_start = head.size();
  for (const StoredFile& f : files) data_start += f.name.size() + 1 + 17;
  std::string data;
  for (size_t i = 0; i < files.size(); ++i) {
    uint8_t part = i < layout.part_of.size() ? layout.part_of[i] : 0;
    std::string& into = part == 0 ? data : built.parts.at(part - 1);
    head.str(files[i].name).u8(0).u8(part);
    le64(head, (part == 0 ? data_start : 0) + into.size());
    le64(head, files[i].data.size());
    into += files[i].data;
  }
  return head.str(data).data();
}

// Version 21: every byte from the part count on, plus bits 16 to 23 of the generator.
std::string scrambled(std::string plain) {
  uint32_t state = kSeed + kSeedConstant;
  for (char& c : plain) {
    state = state * 214013 + 2531011;
    c = static_cast<char>(c + (state >> 16));
  }
  return plain;
}

std::string version6(const Files& files) {
  Bytes b;
  b.str(header(6, kVersion6Key)).u8(0).le16(u32(files.size())).zeros(13);
  std::string data;
  for (const StoredFile& f : files) {
    std::string name = f.name;
    for (char& c : name) c = static_cast<char>(c + kVersion6Key);
    b.field(name, 13);
  }
  for (const StoredFile& f : files) b.le32(u32(f.data.size()));
  b.zeros(2 * files.size());
  for (const StoredFile& f : files) b.str(f.data);
  return b.data();
}

Built build(const Files& files, const Layout& layout) {
  const int v = layout.version;
  Built built;
  if (v == 6) {
    if (layout.parts.size() != 1) throw std::invalid_argument("version 6 has no part files");
    built.container = version6(files);
  } else if (v == 30) {
    for (size_t k = 1; k < layout.parts.size(); ++k) built.parts.push_back(header(v, u32(k)));
    built.container = version30(files, layout, built);
  } else {
    for (size_t k = 1; k < layout.parts.size(); ++k) {
      built.parts.push_back(header(v, layout.game ? u32(k) : 0));
    }
    Bytes names;
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string& name = files[i].name;
      const uint8_t* key = layout.game ? kGameKey : kNameKey;
      if (v < 20) {
        std::string field = Bytes().field(name, 25).data();
        names.str(v == 10 ? field : keyed(field, key));
      } else if (v == 20) {
        names.le16(u32(5 * (name.size() + 1))).str(keyed(name + '\0', key));
      } else {
        names.str(i < layout.raw_names.size() ? layout.raw_names[i] : name + '\0');
      }
    }
    Bytes directory;
    directory.le32(u32(layout.parts.size()));
    for (const std::string& part : layout.parts) {
      if (v < 20) {
        directory.field(part, 20);
      } else {
        directory.str(part).u8(0);
      }
    }
    directory.le32(u32(files.size())).str(names);
    const size_t data_start = (v == 21 ? 11 : 7) + directory.size() + 9 * files.size();
    std::string data;
    Bytes offsets, sizes, indexes;
    for (size_t i = 0; i < files.size(); ++i) {
      uint8_t part = i < layout.part_of.size() ? layout.part_of[i] : 0;
      std::string& into = part == 0 ? data : built.parts.at(part - 1);
      offsets.le32(u32((part == 0 ? data_start : 0) + into.size()));
      sizes.le32(u32(files[i].data.size()));
      indexes.u8(part);
      into += files[i].data;
    }
    directory.str(offsets).str(sizes).str(indexes);
    std::string tables = v == 21 ? scrambled(directory.data()) : directory.data();
    Bytes packfile;
    packfile.str(header(v));
    if (v == 21) packfile.le32(kSeed);
    built.container = packfile.str(tables).str(data).data();
  }
  if (layout.appended) {
    const std::string executable = "MZ" + pattern(998, 77);
    // Version 30 keeps the base in 8 bytes.
    Bytes trailer;
    if (v == 30) {
      le64(trailer, executable.size());
    } else {
      trailer.le32(u32(executable.size()));
    }
    built.container = executable + built.container + trailer.str(kTrailerText).data();
  }
  return built;
}

FormatRow row(const std::string& label, Layout layout, Files files) {
  FormatRow r{.label = label,
              .sw = "AGS",
              .automatic = true,
              .list_line = kListLine,
              .build = [layout](const Files& f) { return build(f, layout).container; },
              .files = std::move(files)};
  if (layout.appended) {
    // Without its trailer an executable is no packfile.
    r.signature_at = -1;
    r.cuts = {{.label = "inside the trailer", .keep = -3, .tail = kNotRecognized, .code = 3}};
  } else {
    r.cuts = {{.label = "inside the header", .keep = 6, .tail = kNotRecognized, .code = 3},
              {.label = "inside the last file", .keep = -3, .whole = 2, .partial = true}};
  }
  return r;
}

const std::string kName60 = "Scenes\\" + std::string(48, 'c') + ".room";
const std::string kName99 = std::string(95, 'x') + ".dat";

Files game_names() {
  return {{kName60, pattern(8100, 5)}, {"Sub\\Speech.vox", "speech"}, {kName99, pattern(500, 6)}};
}

// Version 30 has no limit of its own on a name.
Files wide_names() {
  return {{kName60, pattern(8100, 5)},
          {"Sub\\Speech.vox", "speech"},
          {"Long\\" + std::string(200, 'w'), pattern(500, 6)}};
}

std::vector<FormatRow> rows() {
  const Files short_names = {
      {"ROOM1.CRM", pattern(9000, 1)}, {"AB", "two letters"}, {"MUSIC.OGG", pattern(300, 2)}};
  const Files long_names = {{"agsfnt0.wfn", pattern(8100, 3)},
                            {"Sub\\Speech.vox", "speech"},
                            {"a-name-of-24-characters!", pattern(500, 4)}};
  return {
      row("V6", {.version = 6}, short_names),
      row("V10", {.version = 10}, long_names),
      row("V11", {.version = 11}, long_names),
      row("V15", {.version = 15}, long_names),
      row("V20", {.version = 20}, long_names),
      row("V21", {.version = 21}, long_names),
      row("EXE_V6", {.version = 6, .appended = true}, short_names),
      row("EXE_V21", {.version = 21, .appended = true}, long_names),
      // As the games write them: their key, a name of 60 bytes whose length field has a
      // high byte, the longest name version 20 allows, and version 30.
      row("GAME_V11", {.version = 11, .game = true}, long_names),
      row("GAME_V15", {.version = 15, .game = true}, long_names),
      row("GAME_V20", {.version = 20, .game = true}, game_names()),
      row("EXE_GAME_V20", {.version = 20, .appended = true, .game = true}, game_names()),
      row("V30", {.version = 30}, wide_names()),
      row("EXE_V30", {.version = 30, .appended = true}, wide_names()),
  };
}

INSTANTIATE_TEST_SUITE_P(AgsPackfiles, FormatChecks, ::testing::ValuesIn(rows()), row_name);

// A game directory: the container GAME.EXE and its part files, written in lower case.
struct Game {
  ScratchDir dir;
  std::string out;
  Game(const Built& built, bool with_parts = true) : out(dir / "out") {
    std::filesystem::create_directory(out);
    write_file(dir / "GAME.EXE", built.container);
    if (!with_parts) return;
    for (size_t k = 0; k < built.parts.size(); ++k) {
      write_file(dir / ("game.00" + std::to_string(k + 1)), built.parts[k]);
    }
  }
  Result run(const std::string& sw = "-AGS") { return run_kestrax(out, {sw, "../GAME.EXE"}); }
  Made made() const {
    Made m;
    for (const std::string& name : list_files(out))
      m.emplace_back(name, read_file(out + "/" + name));
    return m;
  }
};

const Files kSpread = {{"IN.PACK", "in the packfile"},
                       {"PART1.BIN", pattern(9000, 5)},
                       {"PART2.A", "first of part 2"},
                       {"PART2.B", pattern(100, 6)},
                       {"AGAIN.0", "in the packfile again"}};
const std::vector<uint8_t> kSpreadParts = {0, 1, 2, 2, 0};

TEST(AgsPackfiles, FilesInPartFilesBesideTheContainer) {
  for (int version : {10, 15, 20, 21}) {
    SCOPED_TRACE(version);
    const Layout layout{
        .version = version, .parts = {"GAME.EXE", "GAME.001", "GAME.002"}, .part_of = kSpreadParts};
    const Built built = build(kSpread, layout);
    Game game(built);
    Result r = game.run();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, extraction_log(kSpread));
    expect_made(game.made(), on_disk(kSpread));

    // A part file's offsets are its own, behind its header.
    std::string view = kHit;
    for (size_t i = 0; i < kSpread.size(); ++i) {
      uint8_t part = kSpreadParts[i];
      const std::string& holder = part == 0 ? built.container : built.parts[part - 1];
      view += view_line(' ', u32(holder.find(kSpread[i].data)), u32(kSpread[i].data.size()),
                        kSpread[i].name);
    }
    Result listed = game.run("-VIEW");
    EXPECT_EQ(listed.code, 0);
    EXPECT_EQ(listed.out, view);
  }
}

TEST(AgsPackfiles, PartFilesThatCannotBeRead) {
  const Layout layout{
      .version = 20, .parts = {"GAME.EXE", "GAME.001", "GAME.002"}, .part_of = kSpreadParts};
  const Built built = build(kSpread, layout);
  const Files reached(kSpread.begin(), kSpread.begin() + 2);
  const Made made_before = on_disk({kSpread[0], {"PART1.BIN", ""}});

  // Missing: the file was created, then the run ends.
  {
    Game game(built, false);
    Result r = game.run();
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, kHit + echoes(reached) + kCantOpen + summary(2));
    expect_made(game.made(), made_before);
  }
  // Of another version or no packfile at all: not this format. A start of the header
  // without the rest: the part file is cut short.
  struct Case {
    std::string part;
    int code;
    std::string tail;
  };
  const std::string rest = built.parts[0].substr(7);
  for (const Case& c : {Case{header(21) + rest, 3, kNotRecognized},
                        Case{"MZ" + rest, 3, kNotRecognized}, Case{"CLIB\x1A", 4, kPrematureEnd}}) {
    SCOPED_TRACE(c.part.substr(0, 7));
    Built other = built;
    other.parts[0] = c.part;
    Game game(other);
    Result r = game.run();
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, kHit + echoes(reached) + c.tail + summary(2));
    expect_made(game.made(), made_before);
  }
  // A part that the directory does not name: the last part index before the data, which
  // is the first file's, of the second file is 2 in a directory of two parts.
  {
    const Files two = {kSpread[0], kSpread[1]};
    Built small = build(two, {.version = 20, .parts = {"GAME.EXE", "GAME.001"}, .part_of = {0, 1}});
    small.container[small.container.size() - kSpread[0].data.size() - 1] = 2;
    Game game(small);
    Result r = game.run();
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, kHit + echoes(two) + kObjectionable + summary(2));
  }
}

TEST(AgsPackfiles, HeadersThatAreNotPackfiles) {
  const Files files = {{"A.TXT", "a"}};
  const std::string v20 = build(files, {.version = 20}).container;
  struct Case {
    const char* label;
    size_t at;
    char value;
  };
  for (const Case& c : {Case{"marker byte", 4, 0x1B}, Case{"version 12", 5, 12},
                        Case{"byte 6 of version 20", 6, 1}}) {
    SCOPED_TRACE(c.label);
    std::string bad = v20;
    bad[c.at] = c.value;
    Ran ran = run_on(bad, {"-AGS"});
    EXPECT_EQ(ran.result.code, 3);
    EXPECT_EQ(ran.result.out, kHit + kNotRecognized);
  }
  // A trailer whose base does not lead to a packfile.
  const std::string exe = build(files, {.version = 20, .appended = true}).container;
  std::string moved = exe;
  moved[moved.size() - 16] = 1;
  Ran ran = run_on(moved, {"-AGS"});
  EXPECT_EQ(ran.result.code, 3);
  EXPECT_EQ(ran.result.out, kHit + kNotRecognized);
}

TEST(AgsPackfiles, Version21NameWithoutItsZero) {
  const Files files = {{"A.TXT", "a"}, {"B.TXT", "b"}};
  // The first name is 100 bytes without a zero: its window holds no end.
  std::string name(100, 'n');
  const std::string bad =
      build(files, {.version = 21, .raw_names = {name + '\0', "B.TXT" + std::string(1, '\0')}})
          .container;
  Ran ran = run_on(bad, {"-AGS"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + kPrematureEnd);
  // 99 bytes and the zero fit.
  const Files fits = {{std::string(99, 'n'), "a"}, {"B.TXT", "b"}};
  Ran ok = run_on(build(fits, {.version = 21}).container, {"-AGS"});
  EXPECT_EQ(ok.result.code, 0);
  EXPECT_EQ(ok.result.out, extraction_log(fits));
}

// The bytes of packfiles holding one file "a.txt" of 5 bytes, as the games lay them out,
// written down byte by byte rather than by this file's builder.
std::string hex(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 3) {
    bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

TEST(AgsPackfiles, GameHeadersByteForByte) {
  const std::string v20 =
      hex("43 4C 49 42 1A 14 00 01 00 00 00 67 61 6D 65 2E 64 61 74 00 01 00 00 00 1E 00 AE A7 75 "
          "56 78 4A 29 00 00 00 05 00 00 00 00 ");
  const std::string v21 =
      hex("43 4C 49 42 1A 15 00 00 00 00 00 65 8F B5 41 3B 44 7D D1 08 E3 D8 3C 5B 81 22 F5 83 98 "
          "E1 D8 8C 9E 24 9F FE 5C FD E0 31 CF CA 48 ");
  const std::string v30 =
      hex("43 4C 49 42 1A 1E 00 00 00 00 00 01 00 00 00 67 61 6D 65 2E 64 61 74 00 01 00 00 00 61 "
          "2E 74 78 74 00 00 33 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00 ");
  const std::string old_trailer = hex("00 10 00 00 43 4C 49 42 01 02 03 04 53 49 47 45 ");
  const std::string wide_trailer =
      hex("00 10 00 00 00 00 00 00 43 4C 49 42 01 02 03 04 53 49 47 45 ");
  ASSERT_EQ(v20.size(), 41u);
  ASSERT_EQ(v21.size(), 43u);
  ASSERT_EQ(v30.size(), 51u);
  const std::string executable = "MZ" + std::string(0x1000 - 2, '\0');
  const Files files = {{"a.txt", "hello"}};
  struct Case {
    const char* label;
    std::string container;
  } cases[] = {
      {"version 20", v20 + "hello"},
      {"version 21", v21 + "hello"},
      {"version 30", v30 + "hello"},
      {"version 20 in an executable", executable + v20 + "hello" + old_trailer},
      {"version 30 in an executable", executable + v30 + "hello" + wide_trailer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Ran ran = run_on(c.container, {});
    EXPECT_EQ(ran.result.code, 0);
    EXPECT_EQ(ran.result.out, extraction_log(files));
    expect_made(ran.files, on_disk(files));
  }
}

TEST(AgsPackfiles, TheFirstKeyStaysWhileANameFitsIt) {
  // One name of three enciphered with the first key keeps that key for all of them: the
  // others come out under other names, but no file is lost.
  const Files files = {{"FIRST.TXT", "1"}, {"SECOND.TXT", "2"}, {"THIRD.TXT", "3"}};
  std::string c = build(files, {.version = 11, .game = true}).container;
  const size_t names = 7 + 4 + 20 + 4;
  c.replace(names + 25, 25, keyed(Bytes().field("SECOND.TXT", 25).data()));
  Ran ran = run_on(c, {"-AGS"});
  EXPECT_EQ(ran.result.code, 0);
  ASSERT_EQ(ran.files.size(), 3u);
  EXPECT_TRUE(std::count(ran.files.begin(), ran.files.end(), Made::value_type{"SECOND.TXT", "2"}));
}

TEST(AgsPackfiles, GameLayoutsWithPartFiles) {
  // A part file begins with its own index; offsets in it are its own, even where the main
  // packfile lies behind an executable.
  const std::vector<std::string> parts = {"game.exe", "Game.001", "GAME.002"};
  const Layout layouts[] = {
      {.version = 10, .appended = true, .parts = parts, .part_of = kSpreadParts, .game = true},
      {.version = 20, .appended = true, .parts = parts, .part_of = kSpreadParts, .game = true},
      {.version = 30, .parts = parts, .part_of = kSpreadParts},
      {.version = 30, .appended = true, .parts = parts, .part_of = kSpreadParts},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(::testing::Message() << layout.version << (layout.appended ? " appended" : ""));
    const Built built = build(kSpread, layout);
    ASSERT_EQ(built.parts[1][6], 2);
    Game game(built);
    Result r = game.run();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, extraction_log(kSpread));
    expect_made(game.made(), on_disk(kSpread));
  }
}

TEST(AgsPackfiles, Version20PartNamesOfAnyLength) {
  // The engine writes part names of up to 50 characters and reads each to its zero byte.
  const std::string part = std::string(46, 'p') + ".001";
  const Files files = {{"IN.PACK", "in the packfile"}, {"IN.PART", "in the part file"}};
  const Built built =
      build(files, {.version = 20, .parts = {"GAME.EXE", part}, .part_of = {0, 1}, .game = true});
  Game game(built, false);
  write_file(game.dir / part, built.parts[0]);
  Result r = game.run();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, extraction_log(files));
  expect_made(game.made(), on_disk(files));
}

TEST(AgsPackfiles, Version20LengthFieldBeyondTheLongestName) {
  // 101 bytes: no packfile of the engine holds such a name.
  const Files files = {{std::string(100, 'n'), "a"}};
  Ran ran = run_on(build(files, {.version = 20, .game = true}).container, {"-AGS"});
  EXPECT_EQ(ran.result.code, 3);
  EXPECT_EQ(ran.result.out, kHit + kObjectionable);
  EXPECT_TRUE(ran.files.empty());
}

TEST(AgsPackfiles, Version30NumbersBeyondTheReachOfTheCopy) {
  const Files files = {{"A.TXT", "first"}, {"B.TXT", "second"}};
  const std::string c = build(files, {.version = 30}).container;
  // The record of B.TXT: name, part, offset, size.
  const size_t record = c.find("B.TXT") + 6 + 1;
  // An offset of more than 32 bits lies behind the end of the container.
  std::string far = c;
  far[record + 4] = 1;
  Ran ran = run_on(far, {"-AGS"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + echoes(files) + kPrematureEnd + summary(2));
  expect_made(ran.files, on_disk({files[0], {"B.TXT", ""}}));
  // So does the end of a file of more than 4 GiB: what the container holds is copied.
  std::string huge = c;
  huge[record + 8 + 4] = 1;
  ran = run_on(huge, {"-AGS"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + echoes(files) + kPrematureEnd + summary(2));
  expect_made(ran.files, on_disk(files));
}

TEST(AgsPackfiles, Version30FileBeyondFourGiB) {
  const Files files = {{"A.TXT", "first"}, {"B.TXT", pattern(3000, 9)}};
  std::string c = build(files, {.version = 30}).container;
  // B.TXT's offset: behind its name and part index.
  const size_t record = c.find("B.TXT") + 6 + 1;
  const uint64_t far = (uint64_t{1} << 32) + 0x1234;
  for (int i = 0; i < 8; ++i) c[record + i] = static_cast<char>(far >> (8 * i));
  Game game(Built{c, {}});
  if (!write_sparse(game.dir / "GAME.EXE", c, far, files[1].data)) {
    GTEST_SKIP() << "the file system refuses sparse files";
  }
  Result r = game.run();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, extraction_log(files));
  expect_made(game.made(), on_disk(files));
}

}  // namespace
}  // namespace kestrax::test
