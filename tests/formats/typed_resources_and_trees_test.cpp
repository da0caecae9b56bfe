// The readers whose directories carry more than a list of names: LFD (typed resources),
// DSA4 (records that open and close directories) and MONORES (a tree of table entries).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/family.h"
#include "support/messages.h"

namespace kestrax::test {
namespace {

// ---- LFD ----

// The resource types by the extension they give; DAT stands for a type of no meaning.
const std::map<std::string, std::string> kLfdTypes = {
    {"MID", "GMID"}, {"VOC", "VOIC"}, {"ANI", "ANIM"}, {"TXT", "TEXT"},
    {"DLT", "DELT"}, {"MI1", "ADLB"}, {"PLT", "PLTT"}, {"MTX", "MTRX"},
    {"MI2", "RLND"}, {"FLM", "FILM"}, {"FNT", "FONT"}, {"DAT", "WXYZ"}};

struct Resource {
  std::string type;
  std::string name;  // the name field, up to 8 bytes
  std::string data;  // as stored, after the resource header
};

std::string lfd_resources(const std::vector<Resource>& resources) {
  Bytes directory, data;
  for (const Resource& r : resources) {
    directory.str(r.type).field(r.name, 8).le32(u32(r.data.size()));
    // Each resource repeats its entry as its header.
    data.str(r.type).field(r.name, 8).le32(u32(r.data.size())).str(r.data);
  }
  return Bytes().str("RMAPresource").le32(u32(directory.size())).data() + directory.data() +
         data.data();
}

// Stored names are NAME.EXT; a music file that begins with its MIDI header is stored behind
// 28 bytes of another header of its own, any other behind 16.
std::string lfd(const Files& files) {
  std::vector<Resource> resources;
  for (const StoredFile& f : files) {
    size_t dot = f.name.find('.');
    std::string extension = f.name.substr(dot + 1);
    Resource r{kLfdTypes.at(extension), f.name.substr(0, dot), f.data};
    if (extension == "MID" || extension == "MI1" || extension == "MI2") {
      r.data = std::string(f.data.compare(0, 4, "MThd") == 0 ? 28 : 16, 'h') + f.data;
    }
    resources.push_back(r);
  }
  return lfd_resources(resources);
}

// ---- DSA4 ----

std::string dsa4_record(std::string_view tag, std::string_view body) {
  return Bytes().str(tag).le32(u32(body.size())).str(body).data();
}
std::string dsa4_directory(std::string_view name) {
  return dsa4_record("_RID", Bytes().le16(u32(name.size())).str(name).data());
}
std::string dsa4_file(uint32_t offset, uint32_t size, std::string_view name) {
  return dsa4_record("ELIF",
                     Bytes().le32(offset).le32(size).le16(u32(name.size())).str(name).data());
}
const std::string kDsa4Close = dsa4_record("DNED", "");

// The records, then the data block of the files' data.
std::string dsa4_container(const std::string& records, const std::string& data) {
  return Bytes().str("0KPN").str("\xEE\xEE\xEE\xEE").le32(u32(12 + records.size())).data() +
         records + Bytes().str("ATAD").le32(u32(data.size())).str(data).data();
}

// Each file's directories are opened before its record and closed after it; a container
// without files holds one lone close.
std::string dsa4(const Files& files) {
  std::string records, data;
  for (const StoredFile& f : files) {
    size_t start = 0, depth = 0;
    for (size_t cut; (cut = f.name.find('\\', start)) != std::string::npos; start = cut + 1) {
      records += dsa4_directory(f.name.substr(start, cut - start));
      ++depth;
    }
    records += dsa4_file(u32(data.size()), u32(f.data.size()), f.name.substr(start));
    for (; depth > 0; --depth) records += kDsa4Close;
    data += f.data;
  }
  if (files.empty()) records = kDsa4Close;
  return dsa4_container(records, data);
}

// ---- MONORES ----

struct MonoresEntry {
  uint32_t at;     // data offset, or first child
  uint32_t count;  // size, or number of children
  bool directory;
  std::string name;
};

std::string monores_entry(const MonoresEntry& e) {
  return Bytes()
      .str("\xEE\xEE\xEE\xEE")
      .le32(e.at)
      .le32(e.count)
      .le32(e.directory ? 0x10 : 0)
      .field(e.name, 16)
      .data();
}

std::string monores_container(uint32_t first, uint32_t count,
                              const std::vector<MonoresEntry>& table,
                              const std::string& data = "") {
  Bytes b;
  b.str("\x26\x59\x41\x31").le32(first).le32(count).le32(0).le32(24).le32(0);
  for (const MonoresEntry& e : table) b.str(monores_entry(e));
  return b.str(data).data();
}

// The files' paths as a tree, laid out level by level so that the children of each
// directory are consecutive entries; the data follows the table in the files' order.
std::string monores(const Files& files) {
  struct Node {
    std::string name;
    const StoredFile* file = nullptr;
    std::vector<Node> children;
  };
  Node root;
  for (const StoredFile& f : files) {
    Node* at = &root;
    size_t start = 0;
    for (size_t cut; (cut = f.name.find('\\', start)) != std::string::npos; start = cut + 1) {
      std::string part = f.name.substr(start, cut - start);
      auto it = std::find_if(at->children.begin(), at->children.end(),
                             [&](const Node& n) { return n.name == part && !n.file; });
      if (it == at->children.end()) {
        at->children.push_back({part, nullptr, {}});
        it = at->children.end() - 1;
      }
      at = &*it;
    }
    at->children.push_back({f.name.substr(start), &f, {}});
  }
  std::vector<std::pair<const Node*, size_t>> pending = {{&root, 0}};
  std::vector<MonoresEntry> table;
  std::vector<const Node*> nodes;
  // Level by level: each directory's children get the next free entries.
  for (size_t i = 0; i < pending.size(); ++i) {
    const Node* n = pending[i].first;
    if (i > 0) table[pending[i].second].at = u32(nodes.size());
    for (const Node& child : n->children) {
      size_t index = nodes.size();
      nodes.push_back(&child);
      table.push_back({0, u32(child.file ? child.file->data.size() : child.children.size()),
                       !child.file, child.name});
      if (!child.file) pending.push_back({&child, index});
    }
  }
  uint32_t data_at = u32(24 + 32 * table.size());
  std::string data;
  // The data in the files' order.
  for (const StoredFile& f : files) {
    size_t i = static_cast<size_t>(
        std::find_if(nodes.begin(), nodes.end(), [&](const Node* n) { return n->file == &f; }) -
        nodes.begin());
    table[i].at = data_at + u32(data.size());
    data += f.data;
  }
  return monores_container(0, u32(root.children.size()), table, data);
}

const Files kTree = {{"A.BIN", pattern(8001, 1)},
                     {"DIR\\B.TXT", "plain text"},
                     {"DIR\\SUB\\C", ""},
                     {"DIR\\D.DAT", pattern(300, 3)},
                     {"Z.BIN", pattern(300, 2)}};

// kTree has five files: four lie before the cut.
const Cut kInsideLastOfFive = {
    .label = "inside the last file", .keep = -100, .whole = 4, .partial = true};

std::vector<FormatRow> rows() {
  return {
      {.label = "LFD",
       .sw = "LFD",
       .automatic = true,
       .list_line = "LFD\t A- Lucas-Arts-Games, LFD-files (DarkForces,TieFighter...)",
       .build = lfd,
       // Names of more than four characters keep their extension; a music file is cut to
       // its MIDI header.
       .files = {{"CREDITS.TXT", "credits"},
                 {"THEME.MID", "MThd" + pattern(9000, 4)},
                 {"ABCDEFGH.VOC", ""},
                 {"RAW.DAT", pattern(100, 5)},
                 {"SONG.MI2", "MThd" + pattern(300, 6)}},
       .signature_at = 11,
       .cuts = {kInsideSignature,
                {.label = "inside the first entry", .keep = 24},
                {.label = "inside the music search of the last file",
                 .keep = -282,
                 .whole = 4,
                 .partial = true},
                kInsideLastOfFive}},
      {.label = "DSA4",
       .sw = "DSA4",
       .automatic = true,
       .list_line = "DSA4\t A- Das schwarze Auge: Drakensang, NPK-files",
       .build = dsa4,
       .files = kTree,
       .cuts = {kInsideSignature,
                {.label = "inside the data block's header",
                 .keep = -(8001 + 10 + 300 + 300 + 2),
                 .tail = kNotRecognized,
                 .code = 3},
                kInsideLastOfFive}},
      {.label = "MONORES",
       .sw = "MONORES",
       .automatic = true,
       .list_line = "MONORES\t A- Monolith Productions, RES-files (Blood2, Rage of Mages...)",
       .build = monores,
       .files = kTree,
       .signature_at = 2,
       .cuts = {{.label = "inside the header", .keep = 23, .tail = kNotRecognized, .code = 3},
                {.label = "inside the first entry", .keep = 40},
                kInsideLastOfFive}},
  };
}

INSTANTIATE_TEST_SUITE_P(TypedResourcesAndTrees, FormatChecks, ::testing::ValuesIn(rows()),
                         row_name);

TEST(TypedResourcesAndTrees, LfdTypesAndTheMusicCut) {
  const std::string midi = "MThd" + pattern(200, 7);
  struct Case {
    std::string label;
    Resource resource;
    std::string name;
    std::string data;
  } cases[] = {
      {"types are compared with their case",
       {"gmid", "SONG", "MThd" + pattern(100, 8)},
       "SONG.DAT",
       "MThd" + pattern(100, 8)},
      {"a type of the table", {"FONT", "F", "font"}, "F.FNT", "font"},
      {"the MIDI header at data offset 28",
       {"GMID", "A", std::string(28, 'h') + midi},
       "A.MID",
       midi},
      {"the MIDI header at the last offset looked at",
       {"ADLB", "B", std::string(76, 'h') + midi},
       "B.MI1",
       midi},
      {"no MIDI header among the offsets looked at",
       {"RLND", "C", std::string(77, 'h') + midi},
       "C.MI2",
       std::string(61, 'h') + midi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Ran ran = run_on(lfd_resources({c.resource}), {});
    EXPECT_EQ(ran.result.code, 0);
    EXPECT_EQ(ran.result.out, extraction_log({{c.name, c.data}}));
    expect_made(ran.files, {{c.name, c.data}});
  }
}

TEST(TypedResourcesAndTrees, LfdMusicIsSearchedEvenWhenItsFileExists) {
  // The last resource is music with fewer than 80 bytes: the search reads past the end
  // whether or not its output was created.
  const std::string c = lfd_resources({{"TEXT", "A", "a"}, {"GMID", "M", "MThd"}});
  Ran ran = run_on(c, {}, {{"M.MID", "before"}});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out,
            kHit + "\r\nA.TXT\r\nM.MID" + kCantCreate + kPrematureEnd + summary(1, 1));
}

TEST(TypedResourcesAndTrees, Dsa4DirectoriesNest) {
  const std::string data = "xy";
  std::string records = dsa4_directory("A") + dsa4_directory("B") + dsa4_file(0, 1, "X") +
                        kDsa4Close + dsa4_file(1, 1, "Y") + kDsa4Close;
  Ran ran = run_on(dsa4_container(records, data), {});
  const Files made = {{"A\\B\\X", "x"}, {"A\\Y", "y"}};
  EXPECT_EQ(ran.result.out, extraction_log(made));
  expect_made(ran.files, on_disk(made));
}

TEST(TypedResourcesAndTrees, Dsa4WalkEndsWhenTheDataIsAccountedFor) {
  const std::string data = "abc";
  struct Case {
    std::string label;
    std::string records;
    Files made;
  } cases[] = {
      {"records behind the last file are not read",
       dsa4_file(0, 1, "A") + dsa4_file(1, 2, "B") + dsa4_file(0, 0, "EMPTY") + "JUNK",
       {{"A", "a"}, {"B", "bc"}}},
      {"sizes beyond the data's length end the walk with the file that reaches it",
       dsa4_file(0, 2, "A") + dsa4_file(1, 2, "B") + "JUNK",
       {{"A", "ab"}, {"B", "bc"}}},
      {"a close without an open directory is let go",
       kDsa4Close + dsa4_file(0, 3, "A"),
       {{"A", "abc"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Ran ran = run_on(dsa4_container(c.records, data), {"-DSA4"});
    EXPECT_EQ(ran.result.code, 0);
    EXPECT_EQ(ran.result.out, extraction_log(c.made));
    expect_made(ran.files, on_disk(c.made));
  }
}

TEST(TypedResourcesAndTrees, Dsa4ObjectionableRecords) {
  const Files before = {{"A", "a"}};
  struct Case {
    std::string label;
    std::string record;
  } cases[] = {
      {"a tag of no meaning", dsa4_record("FILE", "body")},
      {"a directory without body", dsa4_record("_RID", "")},
      {"a file without body", dsa4_record("ELIF", "")},
      {"a file whose name runs past its body",
       dsa4_record("ELIF", Bytes().le32(0).le32(1).le16(9).str("NAME").data())},
      {"a directory whose body is shorter than its fields", dsa4_record("_RID", "x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Ran ran = run_on(dsa4_container(dsa4_file(0, 1, "A") + c.record, "ab"), {"-DSA4"});
    EXPECT_EQ(ran.result.code, 3);
    EXPECT_EQ(ran.result.out, kHit + "\r\nA" + kObjectionable + summary(1));
    expect_made(ran.files, on_disk(before));
  }
}

TEST(TypedResourcesAndTrees, Dsa4RecognitionNeedsBothSignaturesWhole) {
  const std::string whole = dsa4({{"A", "a"}});
  // Shorter than the header; a data block that lies beyond the container.
  for (const std::string& c : {whole.substr(0, 10), whole.substr(0, whole.size() - 9 + 4)}) {
    Ran ran = run_on(c, {"-DSA4"});
    EXPECT_EQ(ran.result.code, 3);
    EXPECT_EQ(ran.result.out, kHit + kNotRecognized);
  }
}

// Directories named D1, D2, ... each holding the next; the deepest holds a file.
std::string monores_chain(int depth) {
  std::vector<MonoresEntry> table;
  for (int i = 0; i < depth; ++i)
    table.push_back({u32(i + 1), 1, true, "D" + std::to_string(i + 1)});
  table.push_back({0, 1, false, "F"});
  return monores_container(0, 1, table, "f");
}

TEST(TypedResourcesAndTrees, MonoresNestsSixteenLevelsBelowTheRoot) {
  std::string path;
  for (int i = 1; i <= 16; ++i) path += "D" + std::to_string(i) + "\\";
  std::string c = monores_chain(16);
  // The file's data is the last byte of the container.
  c.replace(24 + 32 * 16 + 4, 4, Bytes().le32(u32(c.size() - 1)).data());
  Ran ran = run_on(c, {});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, extraction_log({{path + "F", "f"}}));

  ran = run_on(monores_chain(17), {});
  EXPECT_EQ(ran.result.code, 3);
  EXPECT_EQ(ran.result.out, kHit + kTooManyFiles);
}

TEST(TypedResourcesAndTrees, MonoresNamesFillTheirField) {
  const Files files = {{"FIFTEEN_CHARS.X", "15"}, {"SIXTEEN_CHARS.XY", "16"}};
  Ran ran = run_on(monores(files), {});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, on_disk(files));
}

TEST(TypedResourcesAndTrees, MonoresLeadingSeparatorOfADirectoryNameLeavesThePathAlone) {
  // The create drops the separator from the name it is handed, not from the path.
  std::string c = monores(Files{{"_TOP\\A", "a"}, {"_TOP\\B", "b"}});
  c[24 + 16] = '\\';
  Ran ran = run_on(c, {});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, kHit + "\r\nTOP\\A\r\nTOP\\B" + summary(2));
  expect_made(ran.files, {{"TOP/A", "a"}, {"TOP/B", "b"}});
}

TEST(TypedResourcesAndTrees, MonoresEntriesNamedAgainAndAgainEndTheWalk) {
  // Sixteen levels of three directories, each naming the three of the next level: a walk
  // of 3^16 visits, though the table holds 48 entries and files of size 0.
  std::vector<MonoresEntry> table;
  for (int level = 0; level < 16; ++level) {
    for (int i = 0; i < 3; ++i) {
      std::string name = std::string(1, static_cast<char>('a' + i));
      if (level == 15) {
        table.push_back({0, 0, false, name});
      } else {
        table.push_back({u32(3 * (level + 1)), 3, true, name});
      }
    }
  }
  Ran ran = run_on(monores_container(0, 3, table), {"-MONORES"});
  EXPECT_EQ(ran.result.code, 3);
  const std::string& out = ran.result.out;
  ASSERT_GE(out.size(), kTooManyFiles.size());
  EXPECT_EQ(out.substr(out.rfind(kTooManyFiles)), kTooManyFiles + summary(u32(ran.files.size())));
}

TEST(TypedResourcesAndTrees, EmptyFilesNeedNoDataWhereverTheyLie) {
  // A copy of nothing reads nothing, so an offset past 4 GiB still gives an empty file.
  Ran dsa4_ran = run_on(
      dsa4_container(dsa4_file(0xFFFFFFFF, 0, "EMPTY") + dsa4_file(0, 1, "A"), "a"), {"-DSA4"});
  EXPECT_EQ(dsa4_ran.result.code, 0);
  EXPECT_EQ(dsa4_ran.result.out, extraction_log({{"EMPTY", ""}, {"A", "a"}}));
  expect_made(dsa4_ran.files, {{"A", "a"}, {"EMPTY", ""}});

  // The data position moves past 4 GiB behind a resource that is not extracted.
  std::string lfd_c = lfd_resources({{"TEXT", "BIG", ""}, {"TEXT", "EMPTY", ""}});
  lfd_c.replace(16 + 12, 4, Bytes().le32(0xFFFFFFF0).data());
  Ran lfd_ran = run_on(lfd_c, {"-LFD"}, {{"BIG.TXT", "before"}});
  EXPECT_EQ(lfd_ran.result.code, 4);
  EXPECT_EQ(lfd_ran.result.out,
            kHit + "\r\nBIG.TXT" + kCantCreate + "\r\nEMPTY.TXT" + summary(1, 1));
  expect_made(lfd_ran.files, {{"BIG.TXT", "before"}, {"EMPTY.TXT", ""}});
}

}  // namespace
}  // namespace kestrax::test
