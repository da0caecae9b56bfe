// The readers of containers that are not a single table: CMD (a tree of directory lists),
// F2BNDL (chunk chains with a separate name table, two layouts) and A51 (a directory file
// whose data lies in a companion file).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/family.h"
#include "support/messages.h"

namespace kestrax::test {
namespace {

// ---- CMD ----

constexpr uint8_t kFile = 0;
constexpr uint8_t kEnd = 0xFF;
constexpr uint8_t kDirectory = 1;

Bytes cmd_entry(std::string_view name, uint8_t kind, uint32_t size, uint32_t offset) {
  return Bytes().field(name, 32).u8(kind).str("pad").le32(size).le32(offset);
}

// The files of one list: those directly in it (an empty rest) and those below a
// subdirectory (the rest of the name below it), with their indices.
using Members = std::vector<std::pair<std::string, size_t>>;
struct Group {
  std::string name;
  Members below;  // empty for a file
  size_t file = 0;
};

// Consecutive files below the same directory share one subdirectory entry, so that the
// walk meets the files in the order given.
std::vector<Group> groups_of(const Members& members) {
  std::vector<Group> groups;
  for (const auto& [name, index] : members) {
    size_t cut = name.find_first_of("\\/");
    if (cut == std::string::npos) {
      groups.push_back({name, {}, index});
    } else if (!groups.empty() && !groups.back().below.empty() &&
               groups.back().name == name.substr(0, cut)) {
      groups.back().below.push_back({name.substr(cut + 1), index});
    } else {
      groups.push_back({name.substr(0, cut), {{name.substr(cut + 1), index}}});
    }
  }
  return groups;
}

uint32_t list_size(const std::vector<Group>& groups) {
  return u32(44 * (groups.size() + 1));
}

// A list, and the lists below it laid out one after another from `children_at`, each
// followed by its own.
std::pair<std::string, std::string> cmd_lists(const Members& members, uint32_t children_at,
                                              const std::vector<uint32_t>& data,
                                              const Files& files) {
  std::string list, children;
  for (const Group& g : groups_of(members)) {
    if (g.below.empty()) {
      list += cmd_entry(g.name, kFile, u32(files[g.file].data.size()), data[g.file]).data();
      continue;
    }
    const uint32_t at = children_at + u32(children.size());
    list += cmd_entry(g.name, kDirectory, 0xDDDD, at).data();
    auto [own, below] = cmd_lists(g.below, at + list_size(groups_of(g.below)), data, files);
    children += own + below;
  }
  return {list + cmd_entry("", kEnd, 0, 0).data(), children};
}

// The root list at 0, then the data, then the lists below the root.
std::string cmd(const Files& files) {
  Members root;
  for (size_t i = 0; i < files.size(); ++i) root.push_back({files[i].name, i});
  const uint32_t root_size = list_size(groups_of(root));
  std::vector<uint32_t> data;
  std::string bytes;
  for (const StoredFile& f : files) {
    data.push_back(root_size + u32(bytes.size()));
    bytes += f.data;
  }
  auto [own, below] = cmd_lists(root, root_size + u32(bytes.size()), data, files);
  return own + bytes + below;
}

// ---- F2BNDL ----

// The names in the table in reverse order, so that name positions are not the chunks'.
std::string bndl(const Files& files) {
  std::string table;
  std::vector<uint32_t> at(files.size());
  for (size_t i = files.size(); i-- > 0;) {
    at[i] = u32(table.size());
    table += files[i].name + '\0';
  }
  table += "pad";
  Bytes b;
  b.str(std::string_view("BNDL\x03\0\0\0", 8)).le32(u32(table.size())).le32(7).le32(9);
  b.le32(u32(files.size())).str(table);
  for (size_t i = 0; i < files.size(); ++i) {
    b.le32(at[i]).le32(u32(12 + files[i].data.size())).str("twelve bytes").str(files[i].data);
  }
  return b.data();
}

// Names in chunk order, each padded to a multiple of 4 counted from the container's start.
std::string lvrs(const Files& files) {
  std::string table;
  for (const StoredFile& f : files) {
    table += f.name + '\0';
    table.resize((table.size() + 3) / 4 * 4, '\x77');
  }
  Bytes b;
  b.str(std::string_view("LVRS\x01\0\0\0", 8)).le32(u32(files.size())).le32(u32(table.size()));
  b.str(table);
  for (const StoredFile& f : files) b.le32(u32(f.data.size())).str(f.data);
  // Recognition reads 24 bytes; a bundle this short has no room for a chunk anyway.
  if (b.size() < 24) b.zeros(24 - b.size());
  return b.data();
}

// The reader hands the path it built, with "\\" after each directory.
const Files kTree = {{"A.BIN", pattern(8001, 1)},
                     {"B.TXT", "plain text"},
                     {"SUB\\C.BIN", ""},
                     {"SUB\\D.BIN", pattern(300, 2)},
                     {"sub\\E", "e"}};

// Names of 3 and of 4 characters take 4 and 8 bytes of the LVRS name table.
const Files kBundle = {{"ABC", pattern(9000, 3)},
                       {"ABCD", "four"},
                       {"DIR\\EMPTY", ""},
                       {"dir/LAST.DAT", pattern(40, 4)}};

// ---- A51 ----

// The directory file and its companion, which holds the data behind a few bytes of its own.
struct Area51 {
  std::string directory;
  std::string companion;
};

// Each name is stored as three strings: its directories, its base name and its extension.
Area51 area51(const Files& files) {
  Bytes strings;
  strings.u8(0);  // the empty string, shared
  std::map<std::string, uint32_t> at = {{"", 0}};
  auto place = [&](const std::string& s) {
    auto [it, added] = at.emplace(s, u32(strings.size()));
    if (added) strings.str(s).u8(0);
    return it->second;
  };
  const uint32_t directory = 56;
  const uint32_t string_base = u32(directory + 24 * files.size() + 8);
  Bytes entries;
  std::string data = "COMPANION";
  for (const StoredFile& f : files) {
    const size_t cut = f.name.find_last_of("\\/") + 1;  // 0 without a directory
    const size_t dot = std::min(f.name.find('.', cut), f.name.size());
    const uint32_t first = place(f.name.substr(0, cut));
    const uint32_t second = place(f.name.substr(cut, dot - cut));
    const uint32_t third = place(f.name.substr(dot));
    entries.le32(first).le32(second).le32(0x5151).le32(third);
    entries.le32(u32(data.size())).le32(u32(f.data.size()));
    data += f.data;
  }
  Bytes b;
  b.str(std::string_view("SFDX\x03\0\0\0", 8)).zeros(12).le32(u32(files.size())).zeros(12);
  b.le32(directory).zeros(4).le32(string_base).zeros(8).str(entries).zeros(8).str(strings);
  return {b.data(), data};
}

std::string area51_directory(const Files& files) {
  return area51(files).directory;
}

Companions area51_companion(const Files& files) {
  return {{"AREA.000", area51(files).companion}};
}

const std::string kA51Line = "A51\t A- Area 51, DFS+000-files";
const Files kArea = {{"LEVELS\\ONE.LVL", pattern(8001, 5)},
                     {"README", "no extension"},
                     {"LEVELS\\EMPTY.LVL", ""},
                     {"sound\\fx\\BOOM.WAV", pattern(77, 6)}};

std::vector<FormatRow> rows() {
  const std::string f2bndl_line = "F2BNDL\t A- F.E.A.R. 2: BNDL-/LVBNDL-files";
  return {
      {.label = "CMD",
       .sw = "CMD",
       .automatic = false,
       .list_line = "CMD\t -- Commandos and -Expansion, WARGAME.DIR",
       .build = cmd,
       .files = kTree,
       .cuts = {{.label = "inside the root list", .keep = 30},
                {.label = "inside the first file", .keep = 44 * 5 + 100, .partial = true},
                {.label = "inside the last list's end entry", .keep = -10, .whole = 5}},
       .skip = {{Check::kWrongSignature, "has no signature"}}},
      {.label = "F2BNDL_BNDL",
       .sw = "F2BNDL",
       .automatic = true,
       .list_line = f2bndl_line,
       .build = bndl,
       .files = kBundle,
       .signature_at = 4,
       .cuts = {{.label = "inside the header", .keep = 23, .tail = kNotRecognized, .code = 3},
                {.label = "inside the name table", .keep = 30},
                {.label = "inside the last chunk", .keep = -10, .whole = 3, .partial = true}},
       .skip = {{Check::kEmpty, "a bundle without chunks has no files found: its own test"}}},
      {.label = "F2BNDL_LVRS",
       .sw = "F2BNDL",
       .automatic = true,
       .list_line = f2bndl_line,
       .build = lvrs,
       .files = kBundle,
       .signature_at = 1,
       .cuts = {{.label = "inside the header", .keep = 20, .tail = kNotRecognized, .code = 3},
                {.label = "inside the name table", .keep = 27},
                {.label = "inside the first chunk", .keep = 16 + 28 + 1000, .partial = true},
                {.label = "inside the last chunk", .keep = -10, .whole = 3, .partial = true}}},
      {.label = "A51",
       .sw = "A51",
       .automatic = true,
       .list_line = kA51Line,
       .build = area51_directory,
       .files = kArea,
       .signature_at = 4,
       // The strings lie behind the directory.
       .cuts = {{.label = "inside the header", .keep = 55, .tail = kNotRecognized, .code = 3},
                {.label = "inside the directory", .keep = 56 + 24 * 3 + 10},
                {.label = "inside the strings", .keep = -3, .whole = 3},
                {.label = "inside the companion's last file",
                 .file = "AREA.000",
                 .keep = -7,
                 .whole = 3,
                 .partial = true}},
       .container_name = "AREA.DFS",
       .companions = area51_companion,
       .data_in = "AREA.000"},
  };
}

INSTANTIATE_TEST_SUITE_P(TreesChunkChainsAndCompanions, FormatChecks, ::testing::ValuesIn(rows()),
                         row_name);

// ---- CMD's own rules ----

std::string nested(int levels, std::string_view file) {
  std::string name;
  for (int i = 0; i < levels; ++i) name += "D\\";
  return name + std::string(file);
}

TEST(TreesChunkChainsAndCompanions, CmdOpensAtMostSixteenLevels) {
  const Files deepest = {{nested(16, "F"), "deep"}};
  Ran ran = run_on(cmd(deepest), {"-CMD"});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, on_disk(deepest));
  Ran deeper = run_on(cmd({{nested(17, "F"), "deep"}}), {"-CMD"});
  EXPECT_EQ(deeper.result.code, 3);
  EXPECT_EQ(deeper.result.out, kHit + kTooManyFiles);
  EXPECT_TRUE(deeper.files.empty());
}

// Each round through the loop opens one more level, until the limit ends the run.
TEST(TreesChunkChainsAndCompanions, CmdListLeadingBackToItselfEndsAtTheDepthLimit) {
  Bytes c;
  c.str(cmd_entry("F", kFile, 1, 132)).str(cmd_entry("S", kDirectory, 0, 0));
  c.str(cmd_entry("", kEnd, 0, 0)).str("f");
  Files made;
  for (int level = 0; level <= 16; ++level) {
    std::string name;
    for (int i = 0; i < level; ++i) name += "S\\";
    made.push_back({name + "F", "f"});
  }
  Ran ran = run_on(c, {"-CMD"});
  EXPECT_EQ(ran.result.code, 3);
  EXPECT_EQ(ran.result.out, kHit + echoes(made) + kTooManyFiles + summary(17));
  expect_made(ran.files, on_disk(made));
}

// Lists shared by many subdirectories would be walked an exponential number of times
// (8 to the 16th here); the walk ends as a list leading back to itself does.
TEST(TreesChunkChainsAndCompanions, CmdSharedListsEndTheRunInsteadOfTakingForever) {
  Bytes c;
  const uint32_t list = 9 * 44;
  for (uint32_t level = 0; level < 16; ++level) {
    for (int i = 0; i < 8; ++i) c.str(cmd_entry("X", kDirectory, 0, (level + 1) * list));
    c.str(cmd_entry("", kEnd, 0, 0));
  }
  c.str(cmd_entry("", kEnd, 0, 0));
  Ran ran = run_on(c, {"-CMD"});
  EXPECT_EQ(ran.result.code, 3);
  EXPECT_EQ(ran.result.out, kHit + kTooManyFiles);
}

// A list may lie before the entry that leads to it; an empty list makes nothing; a name
// that fills its 32 bytes ends with the field.
TEST(TreesChunkChainsAndCompanions, CmdFollowsListsAnywhereAndNamesFillTheirField) {
  const std::string full(32, 'N');
  Bytes c;
  c.str(cmd_entry("S2", kDirectory, 0, 220)).str(cmd_entry("EMPTY", kDirectory, 0, 308));
  c.str(cmd_entry("", kEnd, 0, 0));
  c.str(cmd_entry(full, kFile, 2, 352)).str(cmd_entry("", kEnd, 0, 0));         // at 132
  c.str(cmd_entry("DEEP", kDirectory, 0, 132)).str(cmd_entry("", kEnd, 0, 0));  // at 220
  c.str(cmd_entry("", kEnd, 0, 0)).str("xy");                                   // at 308
  Ran ran = run_on(c, {"-CMD"});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, extraction_log({{"S2\\DEEP\\" + full, "xy"}}));
  expect_made(ran.files, {{"S2/DEEP/" + full, "xy"}});
}

// The create takes a leading separator away from the path; the next files of the same
// directory still get the directory's path.
TEST(TreesChunkChainsAndCompanions, CmdKeepsTheDirectoryPathForEveryFileInIt) {
  Bytes c;
  c.str(cmd_entry("/TOP", kDirectory, 0, 88)).str(cmd_entry("", kEnd, 0, 0));
  c.str(cmd_entry("F1", kFile, 1, 220)).str(cmd_entry("F2", kFile, 1, 221));
  c.str(cmd_entry("", kEnd, 0, 0)).str("12");
  Ran ran = run_on(c, {"-CMD"});
  EXPECT_EQ(ran.result.out, extraction_log({{"TOP\\F1", "1"}, {"TOP\\F2", "2"}}));
  expect_made(ran.files, {{"TOP/F1", "1"}, {"TOP/F2", "2"}});
}

// The create is handed the path and the name with a maximum length of 128: a longer path
// is cut to its first 128 bytes, wherever they end.
TEST(TreesChunkChainsAndCompanions, CmdPathsAreCutToTheirFirst128Bytes) {
  const std::string d(32, 'D'), e(32, 'E'), f(32, 'F'), g(32, 'G'), n(32, 'N');
  struct Case {
    std::string stored;
    std::string made;
  };
  for (const Case& c : std::vector<Case>{
           // 31 + 1 + 31 + 1 + 31 + 1 + 32: exactly 128 bytes.
           {d.substr(1) + "\\" + e.substr(1) + "\\" + f.substr(1) + "\\" + n,
            d.substr(1) + "\\" + e.substr(1) + "\\" + f.substr(1) + "\\" + n},
           // 131 bytes: the name loses its last 3.
           {d + "\\" + e + "\\" + f + "\\" + n, d + "\\" + e + "\\" + f + "\\" + n.substr(0, 29)},
           // The directories alone are longer: the fourth is cut after 29 bytes.
           {d + "\\" + e + "\\" + f + "\\" + g + "\\X",
            d + "\\" + e + "\\" + f + "\\" + g.substr(0, 29)}}) {
    SCOPED_TRACE(c.made.size());
    Ran ran = run_on(cmd({{c.stored, "x"}}), {"-CMD"});
    EXPECT_EQ(ran.result.code, 0);
    EXPECT_EQ(ran.result.out, extraction_log({{c.made, "x"}}));
    expect_made(ran.files, on_disk({{c.made, "x"}}));
    // The root list holds one subdirectory and its end; the data follows it.
    EXPECT_EQ(run_on(cmd({{c.stored, "x"}}), {"-CMD", "/VIEW"}).result.out,
              kHit + view_line(' ', 2 * 44, 1, c.made));
  }
}

// ---- F2BNDL's own rules ----

TEST(TreesChunkChainsAndCompanions, BundleWithoutChunksHasNoFilesFound) {
  Ran ran = run_on(bndl({}), {});
  EXPECT_EQ(ran.result.code, 3);
  EXPECT_EQ(ran.result.out, kHit + kNoFilesFound);
}

// Sixteen bytes are a whole LVRS bundle without chunks, but recognition reads 24.
TEST(TreesChunkChainsAndCompanions, LvrsBundleShorterThanTwentyFourBytesIsAnotherFormat) {
  std::string c = lvrs({});
  c.resize(16);
  EXPECT_EQ(run_on(c, {"-F2BNDL"}).result.out, kHit + kNotRecognized);
}

// The second chunk's file exists by then: it is skipped, and the run goes on.
TEST(TreesChunkChainsAndCompanions, BundleChunksMayShareAName) {
  std::string c = bndl({{"SAME", "first"}, {"OTHER", "second"}, {"LAST", "third"}});
  // The second chunk (after the 24-byte header and the name table) names the first's name.
  const size_t table = 5 + 6 + 5 + 3;
  const size_t second = 24 + table + 8 + 12 + 5;
  c.replace(second, 4, c.substr(24 + table, 4));
  Ran ran = run_on(c, {"-F2BNDL"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + "\r\nSAME\r\nSAME" + kCantCreate + "\r\nLAST" + summary(2, 1));
  expect_made(ran.files, {{"LAST", "third"}, {"SAME", "first"}});
}

// A name must end inside the container: bytes left from earlier reads never complete it.
TEST(TreesChunkChainsAndCompanions, BundleNameOutsideTheContainerIsItsPrematureEnd) {
  const Files one = {{"NAME", "data"}};
  for (uint32_t position : {1000u, 4u}) {
    SCOPED_TRACE(position);
    std::string c = bndl(one);
    c.replace(24 + 8, 4, Bytes().le32(position).data());
    if (position == 4) {
      // The position is the chunk's own data, which runs to the end without a zero byte.
      c.replace(24 + 8, 4, Bytes().le32(u32(c.size() - 24 - 2)).data());
    }
    Ran ran = run_on(c, {"-F2BNDL"});
    EXPECT_EQ(ran.result.code, 4);
    EXPECT_EQ(ran.result.out, kHit + kPrematureEnd);
    EXPECT_TRUE(ran.files.empty());
  }
}

// A chunk shorter than its 12 fixed bytes gives a size that wraps: the copy runs to the
// end of the container, which ends early.
TEST(TreesChunkChainsAndCompanions, BundleChunkShorterThanItsFixedPartRunsToTheEnd) {
  std::string c = bndl({{"A", "abc"}});
  const size_t chunk = 24 + 2 + 3;
  c.replace(chunk + 4, 4, Bytes().le32(4).data());
  Ran ran = run_on(c, {"-F2BNDL"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + "\r\nA" + kPrematureEnd + summary(1));
  expect_made(ran.files, {{"A", "abc"}});
}

// The next names' places depend on each name's length, so one that is longer than its
// 259 bytes leaves the rest of the table unknown.
TEST(TreesChunkChainsAndCompanions, LvrsNameLongerThanItsLimitIsObjectionable) {
  std::string name;
  while (name.size() < 259) name += "D/";
  name.resize(259);
  const Files fits = {{name, "x"}, {"NEXT", "y"}};
  Ran ran = run_on(lvrs(fits), {"-F2BNDL"});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, on_disk(fits));
  Ran longer = run_on(lvrs({{name + "E", "x"}, {"NEXT", "y"}}), {"-F2BNDL"});
  EXPECT_EQ(longer.result.code, 3);
  EXPECT_EQ(longer.result.out, kHit + kObjectionable);
}

// ---- A51's own rules ----

// Runs kestrax on the directory file laid out as `name`, beside the companions given.
Ran run_area51(const std::string& name, const std::string& directory, const Companions& companions,
               const std::vector<std::string>& arguments) {
  return run_on(Layout{.container = directory, .name = name, .companions = companions}, arguments);
}

// Recognition comes before the companion is looked for.
TEST(Area51, CheckNamesItWithoutTheCompanion) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/CHECK", "-A51"}, {"/CHECK"}}) {
    Ran ran = run_area51("AREA.DFS", area51_directory(kArea), {}, args);
    EXPECT_EQ(ran.result.code, 0);
    EXPECT_EQ(ran.result.out, kHit + kA51Line);
    EXPECT_TRUE(ran.files.empty());
  }
}

// Without entries the companion is not even looked for.
TEST(Area51, EmptyDirectoryNeedsNoCompanion) {
  Ran ran = run_area51("AREA.DFS", area51_directory({}), {}, {});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, kHit);
}

// The companion is the directory file's name with "000" behind its last dot, looked for
// ignoring case; a name without a dot of its own has none, whatever its directories are
// called, and the run ends with code 8.
TEST(Area51, TheCompanionIsNamedAfterTheDirectoryFile) {
  const Files one = {{"F.BIN", "f"}};
  const std::string directory = area51_directory(one);
  const std::string data = area51_companion(one).begin()->second;
  struct Case {
    std::string container;
    std::string companion;
    std::string missing;  // the companion's name in the message; empty when it opens
  };
  for (const Case& c : std::vector<Case>{{"AREA.X.DFS", "AREA.X.000", ""},
                                         {"area.dfs", "area.000", ""},
                                         {"AREA.DFS", "", "../AREA.000"},
                                         {"AREA", "AREA.000", "000"},
                                         {"dir.d/AREA", "dir.000", "000"}}) {
    SCOPED_TRACE(c.container);
    Companions companions;
    if (!c.companion.empty()) companions[c.companion] = data;
    Ran ran = run_area51(c.container, directory, companions, {"-A51"});
    if (c.missing.empty()) {
      EXPECT_EQ(ran.result.code, 0);
      expect_made(ran.files, {{"F.BIN", "f"}});
    } else {
      EXPECT_EQ(ran.result.code, 8);
      EXPECT_EQ(ran.result.out, kHit + kCantOpen + c.missing + "\r\n");
      EXPECT_TRUE(ran.files.empty());
    }
  }
}

}  // namespace
}  // namespace kestrax::test
