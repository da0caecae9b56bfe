// The readers whose entries hold no names: DK2, LAB, LB2, MIX and H2AGG keep the names in a
// table of their own, LHOG, MESSIAH and NAM67 keep the whole directory in a file beside the
// container.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/family.h"
#include "support/messages.h"

namespace kestrax::test {
namespace {

// Bytes the readers must not use: entry fields that are not theirs.
const std::string kJunk4 = "\xEE\xEE\xEE\xEE";

// A file of more than one copy chunk, names with both separators, an empty file.
const Files kOwnSample = {{"A.BIN", pattern(8001, 1)},
                          {"SUB\\B.TXT", "plain text"},
                          {"sub/C", ""},
                          {"D.DAT", pattern(300, 2)}};

// ---- names in a table of their own ----

// The header, a directory of 40-byte entries, the names back to back without zero bytes
// (only their lengths end them), then the data.
std::string dk2(const Files& files) {
  Bytes b;
  b.str(std::string_view("DWFB\x02\0\0\0", 8)).zeros(64).le16(u32(files.size())).zeros(14);
  std::string names, data;
  const uint32_t names_at = u32(88 + 40 * files.size());
  for (const StoredFile& f : files) names += f.name;
  const uint32_t data_at = names_at + u32(names.size());
  uint32_t name_offset = names_at;
  for (const StoredFile& f : files) {
    b.str(kJunk4).le32(name_offset).le16(u32(f.name.size())).le16(0xEEEE);
    b.le32(data_at + u32(data.size())).le32(u32(f.data.size())).str(std::string(20, '\xEE'));
    name_offset += u32(f.name.size());
    data += f.data;
  }
  return b.str(names).str(data).data();
}

// Zero-terminated names one after another, then the data.
std::string zero_terminated(const Files& files) {
  std::string names;
  for (const StoredFile& f : files) names += f.name + std::string(1, '\0');
  return names;
}

std::string lab(const Files& files) {
  Bytes b;
  b.str("LABN").str(kJunk4).le32(u32(files.size())).str(kJunk4);
  std::string names = zero_terminated(files);
  uint32_t data_at = u32(16 + 16 * files.size() + names.size());
  std::string data;
  for (const StoredFile& f : files) {
    b.str(kJunk4).le32(data_at + u32(data.size())).le32(u32(f.data.size())).str(kJunk4);
    data += f.data;
  }
  return b.str(names).str(data).data();
}

std::string lb2(const Files& files) {
  const size_t n = files.size();
  Bytes b;
  b.str("SKNKTREE010A").le32(u32(n)).str(kJunk4);
  std::string names = zero_terminated(files);
  uint32_t data_at = u32(20 + 16 * n + names.size());
  std::string data;
  for (const StoredFile& f : files) {
    b.le32(data_at + u32(data.size()));
    data += f.data;
  }
  for (const StoredFile& f : files) b.le32(u32(f.data.size()));
  b.str(std::string(8 * n, '\xEE'));
  return b.str(names).str(data).data();
}

// LAB files as the games write them: each entry gives its name's offset in the name table,
// whose size the header holds. The names lie in the table in the order given (a permutation
// of the entries); Escape from Monkey Island's files put the entries at 20, the table's
// position plus 0x13D0F at 16 and each name byte but the zero XOR 0x96, with the table
// `gap` bytes behind the entries.
struct GameLab {
  bool emi = false;
  // Entry indexes in table order; for other numbers of files, entry order.
  std::vector<size_t> table_order = {};
  size_t gap = 0;
};

std::string game_lab(const Files& files, const GameLab& layout) {
  const size_t n = files.size();
  std::vector<size_t> order = layout.table_order;
  if (order.size() != n) {
    order.clear();
    for (size_t i = 0; i < n; ++i) order.push_back(i);
  }
  std::vector<uint32_t> name_at(n);
  std::string table;
  for (size_t i : order) {
    name_at[i] = u32(table.size());
    std::string name = files[i].name;
    if (layout.emi) {
      for (char& c : name) c = static_cast<char>(c ^ 0x96);
    }
    table += name + std::string(1, '\0');
  }
  const size_t entries_at = layout.emi ? 20 : 16;
  const size_t table_at = entries_at + 16 * n + layout.gap;
  uint32_t data_at = u32(table_at + table.size());
  Bytes b;
  b.str("LABN").le32(0x10000).le32(u32(n)).le32(u32(table.size()));
  if (layout.emi) b.le32(u32(table_at + 0x13D0F));
  std::string data;
  for (size_t i = 0; i < n; ++i) {
    // Outlaws keeps a type there; nothing reads it.
    b.le32(name_at[i]).le32(data_at + u32(data.size())).le32(u32(files[i].data.size())).str("ATXF");
    data += files[i].data;
  }
  return b.str(std::string(layout.gap, '\xEE')).str(table).str(data).data();
}

// The data first, the directory with its table of counted names at the end.
std::string mix(const Files& files) {
  std::string data;
  Bytes entries;
  for (const StoredFile& f : files) {
    entries.str(kJunk4).le32(u32(8 + data.size())).le32(u32(f.data.size()));
    data += f.data;
  }
  Bytes names;
  for (const StoredFile& f : files) names.u8(u32(f.name.size() + 1)).str(f.name).u8(0);
  Bytes b;
  b.str("MIX1").le32(u32(8 + data.size())).str(data);
  b.le32(u32(files.size())).str(entries).str(kJunk4).str(names);
  return b.data();
}

// MIX files as Renegade's tools write them: data from 16, each file padded to 8 bytes, laid
// out the other way round from the entries; the entries (CRC, offset, size) and the names
// in the order of the files, which is that of their CRCs; the name table's position at 8.
// The table, its count first, lies `gap` bytes behind the entries, or before them.
struct GameMix {
  size_t gap = 0;
  bool names_first = false;
};

uint32_t mix_crc(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(upper.data()), static_cast<uInt>(upper.size())));
}

// The files in the order of their names' CRCs.
Files by_mix_crc(Files files) {
  std::stable_sort(files.begin(), files.end(), [](const StoredFile& a, const StoredFile& b) {
    return mix_crc(a.name) < mix_crc(b.name);
  });
  return files;
}

std::string game_mix(const Files& files, const GameMix& layout) {
  std::string data;
  std::vector<uint32_t> offsets(files.size());
  for (size_t i = files.size(); i-- > 0;) {
    offsets[i] = u32(16 + data.size());
    data += files[i].data;
    data.resize((data.size() + 7) / 8 * 8, '\0');
  }
  Bytes info;
  info.le32(u32(files.size()));
  for (size_t i = 0; i < files.size(); ++i) {
    info.le32(mix_crc(files[i].name)).le32(offsets[i]).le32(u32(files[i].data.size()));
  }
  Bytes names;
  names.le32(u32(files.size()));
  for (const StoredFile& f : files) names.u8(u32(f.name.size() + 1)).str(f.name).u8(0);
  const std::string gap(layout.gap, '\xFF');
  const size_t first_table = 16 + data.size();
  const std::string tables =
      layout.names_first ? names.data() + gap + info.data() : info.data() + gap + names.data();
  const size_t info_at = layout.names_first ? first_table + names.size() + gap.size() : first_table;
  const size_t names_at = layout.names_first ? first_table : first_table + info.size() + gap.size();
  return Bytes()
      .str("MIX1")
      .le32(u32(info_at))
      .le32(u32(names_at))
      .le32(0)
      .str(data)
      .str(tables)
      .data();
}

// The count, 12-byte entries, the data, and 15-byte name fields that end the container.
std::string h2agg(const Files& files) {
  Bytes b;
  b.le16(u32(files.size()));
  uint32_t data_at = u32(2 + 12 * files.size());
  std::string data;
  for (const StoredFile& f : files) {
    b.str(kJunk4).le32(data_at + u32(data.size())).le32(u32(f.data.size()));
    data += f.data;
  }
  b.str(data);
  for (const StoredFile& f : files) b.field(f.name, 15);
  return b.data();
}

// Names of more than 15 characters with both separators, as the games' LAB files hold.
const Files kLongLabNames = {{"Textures\\a-texture-of-forty-characters.til", pattern(8001, 3)},
                             {"SUB\\B.TXT", "plain text"},
                             {"sounds/an-empty-sound-file.imu", ""},
                             {"D.DAT", pattern(300, 4)}};

// ---- directories in a file beside the container ----

// The data file GAME.PAK, and GAME.PAK.DAT: entries of name, CR LF, size, offset, reserved.
constexpr size_t kLhogData = 9;
std::string lhog(const Files& files) {
  std::string data = "data file";
  for (const StoredFile& f : files) data += f.data;
  return data;
}

Companions lhog_directory(const Files& files) {
  Bytes directory;
  directory.le32(u32(files.size()));
  size_t at = kLhogData;
  for (const StoredFile& f : files) {
    directory.str(f.name).str("\r\n").le32(u32(f.data.size())).le32(u32(at)).str(kJunk4);
    at += f.data.size();
  }
  return {{"GAME.PAK.DAT", directory.data()}};
}

// The data file LEVEL1.DTA and LEVEL1.IDX of 128-byte entries, with bytes behind the last
// whole entry.
std::string messiah(const Files& files) {
  std::string data = "data";
  for (const StoredFile& f : files) data += f.data;
  return data;
}

Companions messiah_index(const Files& files) {
  Bytes index;
  size_t at = 4;
  for (const StoredFile& f : files) {
    index.field(f.name, 120).le32(u32(at)).le32(u32(f.data.size()));
    at += f.data.size();
  }
  index.str(std::string(44, 'x'));
  return {{"LEVEL1.IDX", index.data()}};
}

// ASSETS03.DAT, and ASSETS.DAT in the same directory; the files are those of archive 3,
// and entries of another archive and an empty slot lie between them.
constexpr uint32_t kNam67Archive = 3;
std::string nam67(const Files& files) {
  std::string data = "container";
  for (const StoredFile& f : files) data += f.data;
  return data;
}

Companions nam67_directory(const Files& files) {
  struct Entry {
    uint32_t size, offset, archive;
    std::string name;
  };
  std::vector<Entry> entries;
  size_t at = 9;
  for (const StoredFile& f : files) {
    entries.push_back({u32(f.data.size()), u32(at), kNam67Archive, f.name});
    entries.push_back({5, 1, 2, "OTHER.ARC"});
    at += f.data.size();
  }
  entries.push_back({0, 0, kNam67Archive, "EMPTY.SLOT"});
  Bytes directory;
  directory.str(kJunk4).le32(u32(entries.size())).zeros(16);
  std::string names;
  for (const Entry& e : entries) {
    directory.le32(e.size).le32(e.offset).le32(u32(16 * entries.size() + names.size()));
    directory.le32(e.archive);
    names += e.name + std::string(1, '\0');
  }
  return {{"ASSETS.DAT", directory.str(names).data()}};
}

// What each reader says when the companion that holds its directory is missing.
const std::map<std::string, std::string> kMissingDirectory = {
    {"LHOG", "Can't open .DAT-file.\r\n"},
    {"MESSIAH", "Can't open IDX-file. Please don't rename the DTA-file.\r\n"},
    {"NAM67", "Can't open ASSETS.DAT \r\n"}};

std::vector<FormatRow> rows() {
  return {
      {.label = "DK2",
       .sw = "DK2",
       .automatic = true,
       .list_line = "DK2\t A- Dungeon Keeper 2, WAD-files",
       .build = dk2,
       .files = kOwnSample,
       .signature_at = 4,
       .cuts = {{.label = "inside the header", .keep = 87, .tail = kNotRecognized, .code = 3},
                {.label = "inside the names", .keep = 88 + 40 * 4 + 3},
                kInsideLastFile}},
      {.label = "LAB",
       .sw = "LAB",
       .automatic = true,
       .list_line = "LAB\t A- LucasArts-Games, LAB-files",
       .build = lab,
       .files = kOwnSample,
       .signature_at = 3,
       .cuts = {kInsideSignature,
                {.label = "inside the first entry", .keep = 20},
                {.label = "inside the first name", .keep = 16 + 16 * 4 + 3},
                kInsideLastFile}},
      {.label = "LAB_GRIM",
       .sw = "LAB",
       .automatic = true,
       .list_line = "LAB\t A- LucasArts-Games, LAB-files",
       .build = [](const Files& f) { return game_lab(f, {}); },
       .files = kLongLabNames,
       .signature_at = 3,
       .cuts = {kInsideSignature,
                {.label = "inside the first name", .keep = 16 + 16 * 4 + 3},
                kInsideLastFile}},
      {.label = "LAB_GRIM_UNORDERED",
       .sw = "LAB",
       .automatic = true,
       .list_line = "LAB\t A- LucasArts-Games, LAB-files",
       .build =
           [](const Files& f) {
             return game_lab(f, {.table_order = {2, 0, 3, 1}});
           },
       .files = kLongLabNames,
       .signature_at = 3,
       .cuts = {kInsideSignature, kInsideLastFile}},
      {.label = "LAB_EMI",
       .sw = "LAB",
       .automatic = true,
       .list_line = "LAB\t A- LucasArts-Games, LAB-files",
       .build = [](const Files& f) { return game_lab(f, {.emi = true}); },
       .files = kLongLabNames,
       .signature_at = 3,
       .cuts = {kInsideSignature,
                {.label = "inside the first name", .keep = 20 + 16 * 4 + 3},
                kInsideLastFile}},
      {.label = "LAB_EMI_GAP",
       .sw = "LAB",
       .automatic = true,
       .list_line = "LAB\t A- LucasArts-Games, LAB-files",
       .build =
           [](const Files& f) {
             return game_lab(f, {.emi = true, .table_order = {3, 2, 1, 0}, .gap = 12});
           },
       .files = kLongLabNames,
       .signature_at = 3,
       .cuts = {kInsideSignature, kInsideLastFile}},
      {.label = "LB2",
       .sw = "LB2",
       .automatic = true,
       .list_line = "LB2\t A- Apache Longbow 2, TRE-files",
       .build = lb2,
       .files = kOwnSample,
       .signature_at = 11,
       .cuts = {{.label = "inside the header", .keep = 19, .tail = kNotRecognized, .code = 3},
                {.label = "inside the first name", .keep = 20 + 16 * 4 + 3},
                kInsideLastFile}},
      {.label = "MIX",
       .sw = "MIX",
       .automatic = true,
       .list_line = "MIX\t A- Command & Conquer Renegade, MIX-files",
       .build = mix,
       .files = kOwnSample,
       .signature_at = 3,
       // The signature is there, the directory offset is not: no stale bytes stand in.
       .cuts =
           {{.label = "inside the directory offset", .keep = 6, .tail = kNotRecognized, .code = 3},
            {.label = "inside the last name", .keep = -3, .whole = 3}}},
      {.label = "MIX_RENEGADE",
       .sw = "MIX",
       .automatic = true,
       .list_line = "MIX\t A- Command & Conquer Renegade, MIX-files",
       .build = [](const Files& f) { return game_mix(f, {}); },
       .files = by_mix_crc(kOwnSample),
       .signature_at = 3,
       .cuts = {{.label = "inside the name table's position",
                 .keep = 10,
                 .tail = kPrematureEnd,
                 .code = 4},
                {.label = "inside the last name", .keep = -3, .whole = 3}}},
      {.label = "MIX_RENEGADE_GAP",
       .sw = "MIX",
       .automatic = true,
       .list_line = "MIX\t A- Command & Conquer Renegade, MIX-files",
       .build = [](const Files& f) { return game_mix(f, {.gap = 8}); },
       .files = by_mix_crc(kOwnSample),
       .signature_at = 3,
       .cuts = {{.label = "inside the last name", .keep = -3, .whole = 3}}},
      {.label = "MIX_RENEGADE_NAMES_FIRST",
       .sw = "MIX",
       .automatic = true,
       .list_line = "MIX\t A- Command & Conquer Renegade, MIX-files",
       .build = [](const Files& f) { return game_mix(f, {.gap = 8, .names_first = true}); },
       .files = by_mix_crc(kOwnSample),
       .signature_at = 3,
       .cuts = {{.label = "inside the last entry", .keep = -3, .whole = 3, .partial = true}}},
      {.label = "H2AGG",
       .sw = "H2AGG",
       .automatic = false,
       .list_line = "H2AGG\t -- Heroes of Might and Magic 2, AGG-file",
       .build = h2agg,
       .files = kOwnSample,
       .cuts = {{.label = "inside the count", .keep = 1},
                {.label = "shorter than the name table", .keep = 59, .tail = kReadError}},
       .skip = {{Check::kWrongSignature, "has no signature"},
                {Check::kTruncatedPrefix, "the name table is found from the end"}}},
      {.label = "LHOG",
       .sw = "LHOG",
       .automatic = false,
       .list_line = "LHOG\t -- Legend: Hand of God, PAK(+DAT)-files",
       .build = lhog,
       .files = kOwnSample,
       .cuts = {kInsideLastFile,
                {.label = "inside the last entry of the directory file",
                 .file = "GAME.PAK.DAT",
                 .keep = -7,
                 .whole = 3}},
       .skip = {{Check::kWrongSignature, "has no signature"}},
       .container_name = "GAME.PAK",
       .companions = lhog_directory},
      {.label = "MESSIAH",
       .sw = "MESSIAH",
       .automatic = false,
       .list_line = "MESSIAH\t -- Messiah, DTA-files (IDX-file must also exist in source location)",
       .build = messiah,
       .files = kOwnSample,
       // Only whole entries of the index count.
       .cuts = {kInsideLastFile,
                {.label = "inside the last entry of the index",
                 .file = "LEVEL1.IDX",
                 .keep = 128 * 3 + 50,
                 .whole = 3,
                 .tail = "",
                 .code = 0}},
       .skip = {{Check::kWrongSignature, "has no signature"}},
       .container_name = "LEVEL1.DTA",
       .companions = messiah_index},
      {.label = "NAM67",
       .sw = "NAM67",
       .automatic = false,
       .list_line = "NAM67\t -- Shellshock NAM67, ASSETS??.DAT-files",
       .build = nam67,
       .files = kOwnSample,
       .cuts = {kInsideLastFile,
                // The names lie behind the entries: the first one is gone too.
                {.label = "inside the last file's entry of the directory",
                 .file = "ASSETS.DAT",
                 .keep = 24 + 16 * 6 + 8}},
       .skip = {{Check::kWrongSignature, "has no signature"},
                {Check::kTruncatedPrefix,
                 "a directory cut short cuts the last names, which are taken as far as they go"}},
       .container_name = "ASSETS03.DAT",
       .companions = nam67_directory,
       .runs_beside = true},
  };
}

INSTANTIATE_TEST_SUITE_P(SeparateNameTables, FormatChecks, ::testing::ValuesIn(rows()), row_name);

TEST(SeparateNameTables, NameTablesThatEndTheContainerAreComplete) {
  // Empty files leave the names at the very end: the last name and its zero byte are all
  // that is left to read.
  const Files files = {{"FIRST.TXT", ""}, {"B", ""}};
  const std::pair<const char*, Builder> formats[] = {{"-LAB", lab}, {"-LB2", lb2}};
  for (const auto& [sw, build] : formats) {
    SCOPED_TRACE(sw);
    Ran ran = run_on(build(files), {sw});
    EXPECT_EQ(ran.result.code, 0);
    EXPECT_EQ(ran.result.out, extraction_log(files));
    expect_made(ran.files, on_disk(files));
  }
}

TEST(SeparateNameTables, LongNamesAreCutAndTheNamesBehindThemKeepTheirFiles) {
  const std::string long_name(100, 'L');
  struct Case {
    const char* sw;
    std::string (*build)(const Files&);
    size_t kept;
  } cases[] = {{"-LAB", lab, 16}, {"-LB2", lb2, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sw);
    Ran ran = run_on(c.build({{"A", "first"}, {long_name, "second"}, {"C", "third"}}), {c.sw});
    const Files made = {{"A", "first"}, {long_name.substr(0, c.kept), "second"}, {"C", "third"}};
    EXPECT_EQ(ran.result.code, 0);
    EXPECT_EQ(ran.result.out, extraction_log(made));
    expect_made(ran.files, on_disk(made));
  }
}

TEST(SeparateNameTables, LabWhoseEntriesGiveNoNameOffsetsKeepsItsNamesInOrder) {
  // The fields that the games fill may hold nothing: zeros, or a table size with every
  // name offset 0. Names then follow the entries one by one.
  const Files files = {{"FIRST.TXT", "1"}, {"SECOND", "22"}, {"C", "333"}};
  const std::string plain = lab(files);
  const size_t table_size = zero_terminated(files).size();
  for (bool with_size : {false, true}) {
    SCOPED_TRACE(with_size);
    std::string c = plain;
    c.replace(4, 4, 4, '\0');
    c.replace(12, 4, Bytes().le32(with_size ? u32(table_size) : 0).data());
    for (size_t i = 0; i < files.size(); ++i) {
      c.replace(16 + 16 * i, 4, 4, '\0');
      c.replace(16 + 16 * i + 12, 4, 4, '\0');
    }
    Ran ran = run_on(c, {});
    EXPECT_EQ(ran.result.code, 0);
    EXPECT_EQ(ran.result.out, extraction_log(files));
    expect_made(ran.files, on_disk(files));
  }
}

TEST(SeparateNameTables, MixDataAtEightDoesNotMoveTheNames) {
  // The first file's data begins at 8 with the directory's position: a table there names
  // as many files as the directory has, but its first name has no entry's CRC.
  Files files = {{"A.BIN", "...."}, {"SUB\\B.TXT", "plain text"}};
  const uint32_t directory = u32(8 + 4 + files[1].data.size());
  files[0].data = Bytes().le32(directory).data();
  const std::string c = mix(files);
  ASSERT_EQ(c.substr(directory, 4), Bytes().le32(2).data());
  Ran ran = run_on(c, {});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, extraction_log(files));
  expect_made(ran.files, on_disk(files));
}

TEST(SeparateNameTables, Dk2NameEndsAtItsZeroByteWithinItsLength) {
  // The names lie back to back: only the lengths end most of them.
  const Files files = {{std::string("NAME\0XY", 7), "1"}, {"LATER", "2"}};
  Ran ran = run_on(dk2(files), {});
  const Files made = {{"NAME", "1"}, {"LATER", "2"}};
  EXPECT_EQ(ran.result.out, extraction_log(made));
  expect_made(ran.files, on_disk(made));
}

TEST(SeparateNameTables, H2aggNamesFillTheirFieldAndTheTableEndsTheContainer) {
  // A container of 1000 bytes with 10 entries has its names from offset 850.
  Files files;
  for (int i = 0; i < 10; ++i) files.push_back({"F" + std::to_string(i), std::string(1, 'a' + i)});
  std::string c = h2agg(files);
  c.insert(2 + 12 * 10 + 10, std::string(1000 - c.size(), 'x'));
  ASSERT_EQ(c.size(), 1000u);
  ASSERT_EQ(c.substr(850, 3), std::string("F0\0", 3));
  Ran ran = run_on(c, {"-H2AGG"});
  EXPECT_EQ(ran.result.out, extraction_log(files));

  // Fifteen characters fill the field without a zero byte and still make the whole name.
  const Files full = {{"FIFTEEN_CHARS.X", "data"}, {"B", "b"}};
  ran = run_on(h2agg(full), {"-H2AGG"});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, on_disk(full));
}

// ---- LHOG, MESSIAH and NAM67's own rules ----

// The companion that holds the directory ends the reader when it is missing, with a message
// of its own.
TEST(SeparateNameTables, MissingDirectoryFileEndsTheReaderOnly) {
  for (const FormatRow& row : rows()) {
    if (!row.companions) continue;
    SCOPED_TRACE(row.label);
    Layout layout = layout_of(row, kOwnSample);
    layout.companions.clear();
    Ran ran = run_on(layout, {"-" + row.sw});
    EXPECT_EQ(ran.result.code, 0);
    EXPECT_EQ(ran.result.out, kHit + kMissingDirectory.at(row.sw));
    EXPECT_TRUE(ran.files.empty());
  }
}

TEST(SeparateNameTables, LhogDirectoryFileNamedInAnotherCase) {
  const Files files = {{"X.TXT", "x"}};
  Ran ran = run_on(Layout{.container = lhog(files),
                          .name = "GAME.PAK",
                          .companions = {{"game.pak.dat", lhog_directory(files).begin()->second}}},
                   {"-LHOG"});
  EXPECT_EQ(ran.result.out, extraction_log(files));
}

TEST(SeparateNameTables, LhogEntryWithoutItsLineEnd) {
  // A name runs through the 274 bytes an entry may take: not an entry of this format.
  Layout layout = {
      .container = lhog({{"X.TXT", "x"}}),
      .name = "GAME.PAK",
      .companions = {{"GAME.PAK.DAT", Bytes().le32(1).str(std::string(300, 'N')).data()}}};
  Ran ran = run_on(layout, {"-LHOG"});
  EXPECT_EQ(ran.result.code, 3);
  EXPECT_EQ(ran.result.out, kHit + kObjectionable);
  // Ending before its line end, the directory file is cut short.
  layout.companions["GAME.PAK.DAT"].resize(100);
  ran = run_on(layout, {"-LHOG"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + kPrematureEnd);
}

TEST(SeparateNameTables, MessiahIndexNames) {
  const Files files = {{"ONE", "1"}, {"TWO", "2"}};
  const std::string index = messiah_index(files).begin()->second;
  // The index is found by the container's name with its last extension replaced, here
  // LEVEL.DTA.BAK with LEVEL.DTA.IDX.
  Ran ran = run_on(Layout{.container = messiah(files),
                          .name = "LEVEL.DTA.BAK",
                          .companions = {{"LEVEL.DTA.IDX", index}}},
                   {"-MESSIAH"});
  EXPECT_EQ(ran.result.out, extraction_log(files));
  // A container without an extension has no index, even when a directory has a dot.
  ran = run_on(Layout{.container = messiah(files),
                      .name = "GAME.D/LEVEL1",
                      .companions = {{"GAME.IDX", index}}},
               {"-MESSIAH"});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, kHit + kMissingDirectory.at("MESSIAH"));
}

TEST(SeparateNameTables, Nam67ContainerNames) {
  const Files files = {{"A.TXT", "aaa"}};
  const std::string refused = kHit + "Only files ASSETSxx.DAT without path allowed!\r\n";
  struct Case {
    std::string laid_as;
    std::string argument;
    bool accepted;
  } cases[] = {
      // Given in quotes, a name keeps its case; either case is accepted.
      {"assets03.dat", "assets03.dat", true},    {"ASSETS03.DAT", "./ASSETS03.DAT", false},
      {"ASSETS08.DAT", "ASSETS08.DAT", false},   {"ASSETS00.DAT", "ASSETS00.DAT", false},
      {"ASSETS03.DATA", "ASSETS03.DATA", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    Ran ran = run_on(Layout{.container = nam67(files),
                            .name = c.laid_as,
                            .companions = nam67_directory(files),
                            .runs_beside = true,
                            .argument = c.argument},
                     {"-NAM67"});
    EXPECT_EQ(ran.result.code, 0);
    EXPECT_EQ(ran.result.out, c.accepted ? extraction_log(files) : refused);
  }
}

TEST(SeparateNameTables, Nam67TakesOnlyItsOwnArchive) {
  // The same directory read with ASSETS02.DAT gives the other archive's entries; a slot of
  // size 0 at offset 0 is empty even in the archive it names.
  const Files files = {{"A.TXT", "aaa"}, {"B.TXT", "bbbbbbb"}};
  Ran ran = run_on(Layout{.container = "0123456789",
                          .name = "ASSETS02.DAT",
                          .companions = nam67_directory(files),
                          .runs_beside = true},
                   {"-NAM67"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + "\r\nOTHER.ARC\r\nOTHER.ARC" + kCantCreate + summary(1, 1));
  expect_made(ran.files, {{"OTHER.ARC", "12345"}});
}

}  // namespace
}  // namespace kestrax::test
