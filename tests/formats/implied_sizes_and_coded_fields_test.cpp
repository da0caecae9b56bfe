// The readers whose directories give sizes by the next file's offset (AMERICA, ASCEND),
// names by a length prefix (BCKINGS, CURSE) or coded offsets and data (COSS).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/family.h"
#include "support/messages.h"

namespace kestrax::test {
namespace {

std::string all_data(const Files& files) {
  std::string data;
  for (const StoredFile& f : files) data += f.data;
  return data;
}

// "RDAR", the count at 8, entries of a 124-byte name and the data offset; the data follows.
std::string america(const Files& files) {
  Bytes b;
  b.str("RDAR").le32(0x11223344).le16(u32(files.size())).le16(0xFFFF);
  uint32_t offset = u32(12 + 128 * files.size());
  for (const StoredFile& f : files) {
    b.field(f.name, 124).le32(offset);
    offset += u32(f.data.size());
  }
  return b.data() + all_data(files);
}

// The count, the 50-byte names, the offsets and one dword more, then the data.
std::string ascend(const Files& files) {
  Bytes b;
  b.le32(u32(files.size()));
  for (const StoredFile& f : files) b.field(f.name, 50);
  uint32_t offset = u32(4 + 54 * files.size() + 4);
  for (const StoredFile& f : files) {
    b.le32(offset);
    offset += u32(f.data.size());
  }
  b.le32(offset);
  return b.data() + all_data(files);
}

// The directory offset, the data, then the count and entries of a length byte, the name,
// offset and size. The name's bytes are the stored name as it stands.
std::string bckings(const Files& files) {
  std::string data = all_data(files);
  Bytes b;
  b.le32(u32(4 + data.size())).str(data).le32(u32(files.size()));
  uint32_t offset = 4;
  for (const StoredFile& f : files) {
    b.u8(u32(f.name.size())).str(f.name).le32(offset).le32(u32(f.data.size()));
    offset += u32(f.data.size());
  }
  return b.data();
}

// Any first 4 bytes, the big-endian count, zeros to 2048, then big-endian entries of
// offset, size, name length and name; the data follows.
std::string curse(const Files& files) {
  size_t directory = 0;
  for (const StoredFile& f : files) directory += 12 + f.name.size();
  Bytes b;
  b.str("GAME").be32(u32(files.size())).zeros(2040);
  uint32_t offset = u32(2048 + directory);
  for (const StoredFile& f : files) {
    b.be32(offset).be32(u32(f.data.size())).be32(u32(f.name.size())).str(f.name);
    offset += u32(f.data.size());
  }
  return b.data() + all_data(files);
}

// Cossacks: each file's flag byte (1 scrambles it with the key); the data lies in the
// data area in the reverse of directory order.
struct CossLayout {
  uint8_t key;
  std::vector<uint8_t> flags;
};

uint32_t coss_data_area(const Files& files) {
  return u32(14 + 81 * files.size());
}

// Where each file's data begins, counted from the data area.
std::vector<uint32_t> coss_places(const Files& files) {
  std::vector<uint32_t> places(files.size());
  uint32_t place = 0;
  for (size_t i = files.size(); i-- > 0;) {
    places[i] = place;
    place += u32(files[i].data.size());
  }
  return places;
}

Builder coss(CossLayout layout) {
  return [layout](const Files& files) {
    Bytes b;
    b.str("GSCfmt").str("xyz").u8(layout.key).le32(u32(files.size()));
    std::vector<uint32_t> places = coss_places(files);
    std::string data;
    for (size_t i = 0; i < files.size(); ++i) {
      const uint8_t flag = layout.flags[i % layout.flags.size()];
      b.le32(0xCAFE).field(files[i].name, 64).le32(~places[i]);
      b.le32(u32(files[i].data.size())).le32(0xBEEF).u8(flag);
    }
    for (size_t i = files.size(); i-- > 0;) {
      std::string stored = files[i].data;
      const uint8_t flag = layout.flags[i % layout.flags.size()];
      if (flag == 1) {
        for (char& c : stored) c = static_cast<char>(c ^ layout.key);
      }
      data += stored;
    }
    return b.data() + data;
  };
}

// Scrambled files hold other bytes than they are extracted with, so their VIEW lines are
// worked out from the layout.
std::string coss_view(const Files& files) {
  std::vector<uint32_t> places = coss_places(files);
  std::string lines;
  for (size_t i = 0; i < files.size(); ++i) {
    lines +=
        view_line(' ', coss_data_area(files) + places[i], u32(files[i].data.size()), files[i].name);
  }
  return lines;
}

// The last file runs to the end of whatever container there is; an earlier one is cut.
Cut kInsideFirstFile(int64_t data) {
  return {.label = "inside the first file", .keep = data + 100, .partial = true};
}

std::vector<FormatRow> rows() {
  return {
      {.label = "AMERICA",
       .sw = "AMERICA",
       .automatic = true,
       .list_line = "AMERICA\t A- America, RDA-files",
       .build = america,
       .files = kSample,
       .cuts = {{.label = "inside the header", .keep = 11, .tail = kNotRecognized, .code = 3},
                // The first file is created; the next entry's offset, its end, is missing.
                {.label = "inside the next entry's offset",
                 .keep = 12 + 128 + 126,
                 .partial = true},
                kInsideFirstFile(12 + 128 * 4)}},
      {.label = "ASCEND",
       .sw = "ASCEND",
       .automatic = false,
       .list_line = "ASCEND\t -- Ascendancy, COB-files",
       .build = ascend,
       .files = kSample,
       .cuts = {{.label = "inside the count", .keep = 3},
                {.label = "inside the first name", .keep = 30},
                // The first file is created before its offsets are read.
                {.label = "inside the offsets", .keep = 4 + 200 + 6, .partial = true},
                kInsideFirstFile(4 + 54 * 4 + 4)},
       .skip = {{Check::kWrongSignature, "has no signature"}}},
      {.label = "BCKINGS",
       .sw = "BCKINGS",
       .automatic = false,
       .list_line = "BCKINGS\t -- BC-Kings, MED-file",
       .build = bckings,
       .files = kSample,
       .cuts = {{.label = "inside the directory offset", .keep = 2},
                {.label = "inside the data, before the directory", .keep = 5000},
                {.label = "inside the last entry", .keep = -3, .whole = 3}},
       .skip = {{Check::kWrongSignature, "has no signature"}}},
      {.label = "CURSE",
       .sw = "CURSE",
       .automatic = true,
       .list_line = "CURSE\t A- Curse: The Eye Of Isis, file GAME.AE",
       .build = curse,
       .files = kSample,
       // Any byte from 8 to the end of the header must be zero.
       .signature_at = 2047,
       .cuts = {{.label = "inside the header", .keep = 2047, .tail = kNotRecognized, .code = 3},
                {.label = "inside the first name", .keep = 2048 + 14},
                kInsideLastFile}},
      {.label = "COSS",
       .sw = "COSS",
       .automatic = true,
       .list_line = "COSS\t A- Cossacks, GSx-files",
       .build = coss({.key = 0x5A, .flags = {0, 2}}),
       .files = kSample,
       .cuts = {{.label = "inside the header", .keep = 13, .tail = kNotRecognized, .code = 3},
                {.label = "inside the first entry", .keep = 14 + 40},
                {.label = "behind the directory", .keep = 14 + 81 * 4, .partial = true},
                // The data lies in reverse: the first file's is the last in the container.
                {.label = "inside the first file", .keep = -100, .partial = true}}},
      {.label = "COSS_SCRAMBLED",
       .sw = "COSS",
       .automatic = true,
       .list_line = "COSS\t A- Cossacks, GSx-files",
       .build = coss({.key = 0xA7, .flags = {1, 1, 0, 1}}),
       .files = kSample,
       .cuts = {{.label = "inside the first file", .keep = -100, .partial = true}},
       .view = coss_view},
  };
}

// Formats that share a rule, each with its switch.
using Forced = std::vector<std::pair<std::string, Builder>>;

INSTANTIATE_TEST_SUITE_P(ImpliedSizesAndCodedFields, FormatChecks, ::testing::ValuesIn(rows()),
                         row_name);

// A file whose next offset equals its own is empty, and the last runs to the end of the
// container, trailing bytes and all.
TEST(ImpliedSizesAndCodedFields, SizesFollowFromTheNextOffsetAndTheEndOfTheContainer) {
  const Files files = {{"FIRST", "1111"}, {"EMPTY", ""}, {"LAST", "last"}};
  for (const auto& [sw, build] : Forced{{"-AMERICA", america}, {"-ASCEND", ascend}}) {
    SCOPED_TRACE(sw);
    Ran ran = run_on(build(files) + "TRAILER", {sw});
    EXPECT_EQ(ran.result.code, 0);
    EXPECT_EQ(ran.result.out, extraction_log(files));
    expect_made(ran.files, {{"EMPTY", ""}, {"FIRST", "1111"}, {"LAST", "lastTRAILER"}});
  }
}

// The dword behind the offset table is read with the last offset, though not used.
TEST(ImpliedSizesAndCodedFields, AscendNeedsTheDwordBehindItsTable) {
  std::string c = ascend({{"A", ""}, {"B", ""}});
  c.resize(c.size() - 4);
  Ran ran = run_on(c, {"-ASCEND"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + "\r\nA\r\nB" + kPrematureEnd + summary(2));
  expect_made(ran.files, {{"A", ""}, {"B", ""}});
}

// A file that is not created has its offsets left unread: the dword missing behind the
// table only matters when the last file is created.
TEST(ImpliedSizesAndCodedFields, AscendReadsNoOffsetsForAFileNotCreated) {
  Bytes c;
  c.le32(2).field("A", 50).field("B", 50).le32(112).le32(113).str("a");
  Ran skipped = run_on(c, {"-ASCEND"}, {{"B", "existing"}});
  EXPECT_EQ(skipped.result.code, 4);
  EXPECT_EQ(skipped.result.out, kHit + "\r\nA\r\nB" + kCantCreate + summary(1, 1));
  expect_made(skipped.files, {{"A", "a"}, {"B", "existing"}});
  Ran created = run_on(c, {"-ASCEND"});
  EXPECT_EQ(created.result.out, kHit + "\r\nA\r\nB" + kPrematureEnd + summary(2));
}

// The name is its L bytes up to the first zero among them; L = 0 is an empty name, which
// cannot be created, and the entry is skipped.
TEST(ImpliedSizesAndCodedFields, CountedNamesEndAtTheirLengthOrAtAZeroByte) {
  const Files stored = {{std::string("AB\0CD", 5), "ab"}, {"", "none"}, {"LAST", "z"}};
  for (const auto& [sw, build] : Forced{{"-BCKINGS", bckings}, {"-CURSE", curse}}) {
    SCOPED_TRACE(sw);
    Ran ran = run_on(build(stored), {sw});
    EXPECT_EQ(ran.result.code, 4);
    EXPECT_EQ(ran.result.out, kHit + "\r\nAB\r\n" + kCantCreate + "\r\nLAST" + summary(2, 1));
    expect_made(ran.files, {{"AB", "ab"}, {"LAST", "z"}});
  }
}

// A name longer than any path the program builds (16000 bytes) is taken for a container
// that ends early, and is never read into a buffer too small for it.
TEST(ImpliedSizesAndCodedFields, CurseRefusesANameLongerThanItsBuffer) {
  std::string c = curse({{"A", "a"}, {"B", "b"}});
  Bytes longer;
  longer.be32(16000);
  c.replace(2048 + 12 + 1 + 8, 4, longer.data());  // the second entry's name length
  c += std::string(20000, 'N');
  Ran ran = run_on(c, {"-CURSE"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + "\r\nA" + kPrematureEnd + summary(1));
}

// Zeros in the first 8 bytes do not matter, but a header that is not zero from byte 8
// on, however little, is another format.
TEST(ImpliedSizesAndCodedFields, CurseHeaderIsZeroFromByteEight) {
  std::string c = curse({{"A", "a"}});
  c.replace(0, 4, std::string(4, '\0'));
  EXPECT_EQ(run_on(c, {"/CHECK"}).result.out,
            kHit + "CURSE\t A- Curse: The Eye Of Isis, file GAME.AE");
  c[8] = 1;
  EXPECT_EQ(run_on(c, {"-CURSE"}).result.code, 3);
}

// A scrambled file XORed with a key of 0 is its plain bytes (the standard rows cover the
// other flags and keys).
TEST(ImpliedSizesAndCodedFields, CossacksKeyOfZeroLeavesScrambledFilesAsTheyAre) {
  const Files files = {{"ONE", "scrambled"}, {"TWO", "with"}, {"THREE", "a key of zero"}};
  const std::string c = coss({.key = 0, .flags = {1}})(files);
  ASSERT_NE(c.find("a key of zero"), std::string::npos);
  Ran ran = run_on(c, {});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, on_disk(files));
}

// The data offset is the data area plus the complement of the coded offset, modulo 2^32:
// a coded offset of 0 points right before the data area.
TEST(ImpliedSizesAndCodedFields, CossacksOffsetsAreCountedFromTheDataArea) {
  std::string c = coss({.key = 0, .flags = {0}})({{"A", "aaaa"}});
  Bytes zero;
  zero.le32(0);
  c.replace(14 + 68, 4, zero.data());
  Ran ran = run_on(c, {"-COSS"});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, {{"A", std::string("\0aaa", 4)}});
}

}  // namespace
}  // namespace kestrax::test
