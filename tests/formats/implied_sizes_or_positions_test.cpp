// The readers whose directories give only one of a file's two numbers: OUTWARS, STHE, SC2K
// and POSTAL give positions (a file ends where the next begins), OFP, VBF and STOLBCB give
// sizes (the files lie back to back).
#include <gtest/gtest.h>

#include <functional>
#include <map>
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

std::string data_of(const Files& files) {
  std::string data;
  for (const StoredFile& f : files) data += f.data;
  return data;
}

// The count of entries, then entries of an offset and a name field; a last entry gives
// the end of the data.
std::string offset_entries(const Files& files, size_t entry_size) {
  Bytes b;
  b.le32(u32(files.size() + 1));
  uint32_t offset = u32(4 + entry_size * (files.size() + 1));
  for (const StoredFile& f : files) {
    b.le32(offset).field(f.name, entry_size - 4);
    offset += u32(f.data.size());
  }
  b.le32(offset).field("END OF DATA", entry_size - 4);
  return b.str(data_of(files)).data();
}

std::string outwars(const Files& files) {
  return offset_entries(files, 44);
}

std::string sthe(const Files& files) {
  return offset_entries(files, 68);
}

// Entries of a 12-byte name and an offset, until one that begins with 0xFF 0xFF (the rest
// of that entry is anything).
std::string sc2k(const Files& files) {
  Bytes b;
  uint32_t offset = u32(16 * (files.size() + 1));
  for (const StoredFile& f : files) {
    b.field(f.name, 12).le32(offset);
    offset += u32(f.data.size());
  }
  b.u8(0xFF).u8(0xFF).str("not a file").le32(0x1234);
  return b.str(data_of(files)).data();
}

std::string postal(const Files& files) {
  size_t directory = 10;
  for (const StoredFile& f : files) directory += f.name.size() + 5;
  Bytes b;
  b.str("SAK ").u8(1).zeros(3).le16(u32(files.size()));
  uint32_t offset = u32(directory);
  for (const StoredFile& f : files) {
    b.str(f.name).u8(0).le32(offset);
    offset += u32(f.data.size());
  }
  return b.str(data_of(files)).data();
}

// Entries of a name and five values, the fifth the size; an entry without a name ends them.
std::string ofp(const Files& files) {
  Bytes b;
  for (const StoredFile& f : files) {
    b.str(f.name).u8(0).str("Cprs").le32(u32(f.data.size()) + 7).le32(0).le32(0x3A2B1C0D);
    b.le32(u32(f.data.size()));
  }
  b.u8(0).str("Vers").le32(1).le32(2).le32(3).le32(4);
  return b.str(data_of(files)).data();
}

std::string vbf(const Files& files) {
  Bytes directory;
  for (const StoredFile& f : files) directory.str(f.name).u8(0).le32(u32(f.data.size()));
  Bytes b;
  b.str("VXBG").le32(u32(directory.size())).str(directory);
  return b.str(data_of(files)).data();
}

std::string pad2048(std::string bytes) {
  bytes.resize((bytes.size() + 2047) / 2048 * 2048, '\0');
  return bytes;
}

// The count, the sizes, the counted names; each file at a multiple of 2048.
std::string stolbcb(const Files& files) {
  Bytes b;
  b.le32(u32(files.size()));
  for (const StoredFile& f : files) b.le32(u32(f.data.size()));
  for (const StoredFile& f : files) b.u8(u32(f.name.size())).str(f.name);
  std::string container = b.data();
  for (size_t i = 0; i < files.size(); ++i) {
    container = pad2048(container) + files[i].data;
  }
  return container;
}

// Cut inside the data of the file before the last.
Cut inside_next_to_last(const Files& files) {
  return {.label = "inside the next to last file",
          .keep = -static_cast<int64_t>(files.back().data.size() + 3),
          .whole = files.size() - 2,
          .partial = true};
}

const Files kOffsetFiles = {
    {"DATA\\UNITS.FF", pattern(9000, 1)}, {"EMPTY.TXT", ""}, {"LAST.BIN", "the end"}};
// Names that fill their fields, without a zero byte.
const std::string kOutwarsFull = std::string(36, 'o') + ".BIN";
const std::string kSthePath = std::string(60, 's') + ".TXT";

const Files kSc2kFiles = {
    {"CITY.SC2", pattern(100, 2)}, {"TWELVECH.ARS", pattern(9000, 3)}, {"LAST", "last"}};
const Files kPostalFiles = {
    {"res/pal.sak", pattern(200, 4)}, {"b.bmp", pattern(8500, 5)}, {"c.wav", "c"}};
const Files kOfpFiles = {
    {"data\\tex.paa", pattern(100, 6)}, {"empty.sqs", ""}, {"config.cpp", pattern(9000, 7)}};
const Files kVbfFiles = {
    {"scripts/intro.lua", pattern(300, 8)}, {"EMPTY", ""}, {"music.ogg", pattern(8100, 9)}};
const Files kStolbcbFiles = {
    {"A.TGA", pattern(10, 10)}, {"B.WAV", pattern(3000, 11)}, {"C.TXT", "third"}};

std::vector<FormatRow> rows() {
  const std::map<Check, std::string> no_signature = {{Check::kWrongSignature, "has no signature"}};
  return {
      {.label = "OUTWARS",
       .sw = "OUTWARS",
       .list_line = "OUTWARS\t -- Outwars, FF-files",
       .build = outwars,
       .files = {kOffsetFiles[0], {kOutwarsFull, "full"}, kOffsetFiles[1], kOffsetFiles[2]},
       .cuts = {{.label = "inside the count", .keep = 3},
                // Every file's data follows the directory.
                {.label = "inside the directory", .keep = 100, .partial = true},
                {.label = "inside the last file", .keep = -3, .whole = 3, .partial = true}},
       .skip = no_signature},
      {.label = "STHE",
       .sw = "STHE",
       .list_line = "STHE\t -- Star Trek Hidden Evil, FF-files",
       .build = sthe,
       .files = {kOffsetFiles[0], {kSthePath, "full"}, kOffsetFiles[1], kOffsetFiles[2]},
       .cuts = {{.label = "inside the count", .keep = 3},
                {.label = "inside the last file", .keep = -3, .whole = 3, .partial = true}},
       .skip = no_signature},
      {.label = "SC2K",
       .sw = "SC2K",
       .list_line = "SC2K\t -- Sim City 2000, SC2000.DAT",
       .build = sc2k,
       .files = kSc2kFiles,
       // The last file runs to the end of the container, however long that is.
       .cuts = {{.label = "inside the first entries", .keep = 20}, inside_next_to_last(kSc2kFiles)},
       .skip = {{Check::kWrongSignature, "has no signature"},
                {Check::kEmpty, "its first entry is a file even where it ends the directory"}}},
      {.label = "POSTAL",
       .sw = "POSTAL",
       .automatic = true,
       .list_line = "POSTAL\t A- Postal, SAK-files (not complete)",
       .build = postal,
       .files = kPostalFiles,
       .signature_at = 4,
       .cuts = {{.label = "inside the signature", .keep = 5, .tail = kNotRecognized, .code = 3},
                {.label = "inside the first entry", .keep = 13},
                inside_next_to_last(kPostalFiles)}},
      {.label = "OFP",
       .sw = "OFP",
       .list_line = "OFP\t -- Operation Flashpoint, PBO-files",
       .build = ofp,
       .files = kOfpFiles,
       .cuts = {{.label = "inside the first entry", .keep = 20},
                {.label = "inside the last file", .keep = -5, .whole = 2, .partial = true}},
       .skip = no_signature},
      {.label = "VBF",
       .sw = "VBF",
       .automatic = true,
       .list_line = "VBF\t A- Chronicles of Mystery: The Scorpio Ritual, VBF-files",
       .build = vbf,
       .files = kVbfFiles,
       .cuts = {{.label = "inside the signature", .keep = 5, .tail = kNotRecognized, .code = 3},
                {.label = "inside the first entry", .keep = 12},
                {.label = "inside the last file", .keep = -5, .whole = 2, .partial = true}},
       .skip = {{Check::kEmpty, "its directory always holds a first entry"}}},
      {.label = "STOLBCB",
       .sw = "STOLBCB",
       .list_line = "STOLBCB\t -- Stolen, BCB-files",
       .build = stolbcb,
       .files = kStolbcbFiles,
       .cuts = {{.label = "inside the count", .keep = 2},
                {.label = "inside the names", .keep = 4 + 12 + 8},
                {.label = "inside the last file", .keep = -2, .whole = 2, .partial = true}},
       .skip = {{Check::kWrongSignature, "has no signature"},
                {Check::kExistingOutput, "ends the run with its own message (a test of its own)"}}},
  };
}

INSTANTIATE_TEST_SUITE_P(ImpliedSizesOrPositions, FormatChecks, ::testing::ValuesIn(rows()),
                         row_name);

// ---- rules of single formats ----

TEST(ImpliedSizesOrPositions, EntryCounts) {
  const Files two = {{"A", "first"}, {"B", "second"}};
  // OUTWARS counts with 16 bits; STHE with all 32 would look for 65538 files.
  std::string container = outwars(two);
  container[2] = 1;
  Ran ran = run_on(container, {"/OUTWARS"});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, extraction_log(two));
  expect_made(ran.files, on_disk(two));
  // A count of 0 has no final entry to leave out: nothing is extracted.
  for (std::string sw : {"OUTWARS", "STHE"}) {
    Ran none = run_on(Bytes().le32(0).data(), {"/" + sw});
    EXPECT_EQ(none.result.code, 0) << sw;
    EXPECT_EQ(none.result.out, kHit) << sw;
  }
}

TEST(ImpliedSizesOrPositions, AnOffsetBelowTheLastMakesTheSizeWrap) {
  // The first file's end is taken from the second entry as stored: below its start, the
  // size wraps and the copy runs to the end of the container.
  Bytes b;
  b.le32(3).le32(200).field("A", 40).le32(100).field("B", 40).le32(210).field("", 40);
  std::string container = b.zeros(250 - b.size()).data();
  Ran ran = run_on(container, {"/OUTWARS"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + "\r\nA" + kPrematureEnd + summary(1));
  expect_made(ran.files, {{"A", container.substr(200)}});
}

TEST(ImpliedSizesOrPositions, VbfReadsAFirstEntryWhateverTheDirectoryLength) {
  const Files one = {{"ONLY.TXT", "only"}};
  std::string container = vbf(one);
  container.replace(4, 4, std::string(4, '\0'));
  // With a length of 0 the data area begins at the first entry, which is still read.
  Ran ran = run_on(container, {"/VBF"});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, {{"ONLY.TXT", container.substr(8, 4)}});
}

TEST(ImpliedSizesOrPositions, StolbcbEndsAtAFileThatExists) {
  const Files existing = {{"B.WAV", "made before"}};
  Ran ran = run_on(stolbcb(kStolbcbFiles), {"/STOLBCB"}, existing);
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + echoes({kStolbcbFiles[0], kStolbcbFiles[1]}) + kCantCreate +
                                kPrematureEnd + summary(1, 1));
  expect_made(ran.files, on_disk({kStolbcbFiles[0], existing[0]}));
}

// A stored name of n characters in components the host can create.
std::string long_name(size_t n) {
  std::string name;
  while (name.size() + 201 < n) name += std::string(200, 'd') + "/";
  return name + std::string(n - name.size(), 'f');
}

TEST(ImpliedSizesOrPositions, NamesAsLongAsEachWindowHolds) {
  struct Limit {
    const char* sw;
    std::function<std::string(const Files&)> build;
    size_t longest;
  };
  const Limit limits[] = {{"POSTAL", postal, 523}, {"OFP", ofp, 260}, {"VBF", vbf, 259}};
  for (const Limit& limit : limits) {
    SCOPED_TRACE(limit.sw);
    const Files fits = {{long_name(limit.longest), "fits"}};
    Ran ran = run_on(limit.build(fits), {std::string("/") + limit.sw});
    EXPECT_EQ(ran.result.code, 0);
    expect_made(ran.files, on_disk(fits));
    Ran longer = run_on(limit.build({{long_name(limit.longest + 1), "too long"}}),
                        {std::string("/") + limit.sw});
    EXPECT_EQ(longer.result.code, 3);
    EXPECT_EQ(longer.result.out, kHit + kObjectionable);
    EXPECT_TRUE(longer.files.empty());
  }
}

}  // namespace
}  // namespace kestrax::test
