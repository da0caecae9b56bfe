// The readers of plain directory tables: 13C, AVSD, AVP1, BF4, BLDRAYN and CBN.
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

// Fields the readers ignore hold bytes that are not zero.
constexpr uint32_t kJunk = 0xA5A5A5A5;

// Header, the data, then entries of offset, size and name length with the name behind.
std::string pak13c(const Files& files) {
  const std::string data = all_data(files);
  Bytes b;
  b.str("PACK").le32(kJunk).le32(u32(24 + data.size())).le32(kJunk);
  b.le32(u32(files.size())).le32(kJunk).str(data);
  uint32_t offset = 24;
  for (const StoredFile& f : files) {
    b.le32(offset).le32(kJunk).le32(u32(f.data.size())).le32(kJunk);
    b.le32(u32(f.name.size())).le32(kJunk).str(f.name);
    offset += u32(f.data.size());
  }
  return b.data();
}

// Zero, the count, entries of offset, size and name length with the name behind, the data.
std::string cbn(const Files& files) {
  uint32_t offset = 8;
  for (const StoredFile& f : files) offset += u32(12 + f.name.size());
  Bytes b;
  b.le32(0).le32(u32(files.size()));
  for (const StoredFile& f : files) {
    b.le32(offset).le32(u32(f.data.size())).le32(u32(f.name.size())).str(f.name);
    offset += u32(f.data.size());
  }
  return b.str(all_data(files)).data();
}

// Entries of offset, size, an ignored field and the terminated name, then the data.
std::string avsd(const Files& files) {
  uint32_t offset = 16;
  for (const StoredFile& f : files) offset += u32(12 + f.name.size() + 1);
  Bytes b;
  b.str("TADE").le32(256).le32(0).le32(u32(files.size()));
  for (const StoredFile& f : files) {
    b.le32(offset).le32(u32(f.data.size())).le32(kJunk).str(f.name).u8(0);
    offset += u32(f.data.size());
  }
  return b.str(all_data(files)).data();
}

// Entries padded to multiples of 4 of the container; offsets count from the data area.
std::string avp1(const Files& files) {
  Bytes directory;
  uint32_t offset = 0;
  for (const StoredFile& f : files) {
    directory.le32(offset).le32(u32(f.data.size())).str(f.name).u8(0);
    while ((20 + directory.size()) % 4 != 0) directory.u8(0xEE);
    offset += u32(f.data.size());
  }
  Bytes b;
  b.str("RFFL").le32(kJunk).le16(u32(files.size())).le16(0xA5A5);
  b.le32(u32(directory.size())).le32(kJunk);
  return b.data() + directory.data() + all_data(files);
}

// Entries of the name's position relative to the entry, size and offset; the names, the data.
std::string bf4(const Files& files) {
  const uint32_t names = u32(24 + 12 * files.size());
  uint32_t offset = names;
  for (const StoredFile& f : files) offset += u32(f.name.size() + 1);
  Bytes b, name_bytes;
  b.str("EmPackFi").le32(kJunk).le32(kJunk).le32(u32(files.size())).le32(kJunk);
  for (size_t i = 0; i < files.size(); ++i) {
    const uint32_t entry = u32(24 + 12 * i);
    b.le32(names + u32(name_bytes.size()) - entry).le32(u32(files[i].data.size())).le32(offset);
    name_bytes.str(files[i].name).u8(0);
    offset += u32(files[i].data.size());
  }
  return b.data() + name_bytes.data() + all_data(files);
}

// Header, the data, the directory, and the name table at the very end of the container.
std::string bldrayn(const Files& files) {
  const std::string data = all_data(files);
  Bytes b;
  b.str("POD3").zeros(84).le32(u32(files.size())).zeros(172).le32(u32(288 + data.size()));
  b.zeros(20).str(data);
  Bytes names;
  uint32_t offset = 288;
  for (const StoredFile& f : files) {
    b.le32(u32(names.size())).le32(u32(f.data.size())).le32(offset).le32(kJunk).le32(kJunk);
    names.str(f.name).u8(0);
    offset += u32(f.data.size());
  }
  return b.data() + names.data();
}

// Names of 3 to 6 characters: no filler after the first entry, 3, 2 and 1 after the others.
const Files kAvp1Sample = {
    {"A.B", pattern(8001, 3)}, {"B.TX", "plain text"}, {"S\\C.B", ""}, {"s/D.BI", pattern(300, 4)}};

std::vector<FormatRow> rows() {
  return {
      {.label = "13C",
       .sw = "13C",
       .automatic = true,
       .list_line = "13C\t A- 13th Century - Death or Glory, PAK-files",
       .build = pak13c,
       .files = kSample,
       .cuts = {kInsideSignature,
                {.label = "inside the header", .keep = 20, .tail = kNotRecognized, .code = 3},
                {.label = "inside the last name", .keep = -3, .whole = 3},
                {.label = "inside the last entry's head", .keep = -20, .whole = 3}}},
      {.label = "AVSD",
       .sw = "AVSD",
       .automatic = true,
       .list_line = "AVSD\t A- Angels versus Devils, DAT-files",
       .build = avsd,
       .files = kSample,
       .signature_at = 4,
       .cuts = {kInsideSignature,
                {.label = "inside the first entry's fields", .keep = 16 + 11},
                {.label = "inside the first name", .keep = 16 + 14},
                kInsideLastFile}},
      {.label = "AVP1",
       .sw = "AVP1",
       .automatic = true,
       .list_line = "AVP1\t A- Aliens versus Predator 1, FFL-files",
       .build = avp1,
       .files = kAvp1Sample,
       .signature_at = 3,
       .cuts = {kInsideSignature,
                {.label = "inside the first entry's fields", .keep = 20 + 7},
                {.label = "inside the first name", .keep = 20 + 10},
                kInsideLastFile}},
      {.label = "BF4",
       .sw = "BF4",
       .automatic = true,
       .list_line = "BF4\t A- Baphomets Fluch 4/Broken Sword, PAK-files",
       .build = bf4,
       .files = kSample,
       .signature_at = 7,
       .cuts = {kInsideSignature,
                {.label = "inside the first entry", .keep = 24 + 11},
                kInsideLastFile}},
      {.label = "BLDRAYN",
       .sw = "BLDRAYN",
       .automatic = true,
       .list_line = "BLDRAYN\t A- BloodRayne, POD-files",
       .build = bldrayn,
       .files = kSample,
       .signature_at = 2,
       .cuts = {{.label = "inside the header", .keep = 287, .tail = kNotRecognized, .code = 3},
                {.label = "inside the last name", .keep = -2, .whole = 3},
                {.label = "the last name's terminator", .keep = -1, .whole = 3}}},
      {.label = "CBN",
       .sw = "CBN",
       .automatic = false,
       .list_line = "CBN\t -- Dreamstripper (and others?), CBN-files",
       .build = cbn,
       .files = kSample,
       .signature_at = 1,
       .cuts = {{.label = "inside the first entry", .keep = 8 + 10}, kInsideLastFile}},
  };
}

INSTANTIATE_TEST_SUITE_P(PlainDirectoryTables, FormatChecks, ::testing::ValuesIn(rows()), row_name);

// A switch and the builder of its containers, for cases that several formats share.
struct Form {
  std::string sw;
  Builder build;
};

const std::string k13cLine = "13C\t A- 13th Century - Death or Glory, PAK-files";

// Where the fields of the 13C sample's entries lie.
size_t entry_13c(size_t index) {
  size_t at = 24 + all_data(kSample).size();
  for (size_t i = 0; i < index; ++i) at += 24 + kSample[i].name.size();
  return at;
}

// Other formats' containers begin with "PACK" too: detection takes one as 13C only when the
// entries, their names and their data lie inside it. Forced, the reader takes it all the same.
TEST(PlainDirectoryTables, DetectionTakesA13cPakOnlyWhenItsDirectoryFits) {
  const std::string good = pak13c(kSample);
  const size_t last = entry_13c(3);
  struct Case {
    const char* label;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"no entries", 16, 0},
      {"more entries than the container holds", 16, 0x10000000},
      {"a directory that begins past the end", 8, u32(good.size())},
      {"a name that runs past the end", last + 16, 10},
      {"data that runs past the end", entry_13c(1) + 8, u32(good.size())},
      {"an offset and size that wrap in 32 bits", entry_13c(1) + 8, 0xFFFFFFF0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes patched;
    patched.str(good);
    patched.patch_le32(c.at, c.value);
    EXPECT_NE(run_on(patched.data(), {"/CHECK"}).result.out, kHit + k13cLine);
    EXPECT_EQ(run_on(patched.data(), {"/CHECK", "-13C"}).result.out, kHit + k13cLine);
  }
  // A data range that reaches the last byte exactly still fits.
  Bytes exact;
  exact.str(good);
  exact.patch_le32(entry_13c(3) + 8, u32(good.size() - entry_13c(3) + 300));
  exact.patch_le32(entry_13c(3), u32(entry_13c(3) - 300));
  EXPECT_EQ(run_on(exact.data(), {"/CHECK"}).result.out, kHit + k13cLine);
}

TEST(PlainDirectoryTables, EmptyNamesCannotBeCreatedAndTheWalkGoesOn) {
  const Files files = {{"B", "kept"}, {"", "lost"}, {"C\\", "lost too"}};
  for (const Form& form : {Form{"-13C", pak13c}, Form{"-CBN", cbn}}) {
    SCOPED_TRACE(form.sw);
    Ran ran = run_on(form.build(files), {form.sw});
    EXPECT_EQ(ran.result.code, 4);
    EXPECT_EQ(ran.result.out,
              kHit + "\r\nB\r\n" + kCantCreate + "\r\nC\\" + kCantCreate + summary(1, 2));
    // Standard error names the entry, not a system error that has nothing to do with it.
    EXPECT_EQ(ran.result.console, "kestrax: (entry 2): empty name\nkestrax: C/: empty name\n");
    expect_made(ran.files, {{"B", "kept"}});
  }
}

// A Quake PAK with its directory right behind the header and zeros in its data: read as
// 13C, the name in the first entry gives a count, and the zeros give that many entries of
// empty names that all fit. Detection passes it on; forced, the reader takes it.
TEST(PlainDirectoryTables, ZerosAreNo13cDirectory) {
  const std::string zeros(2000, '\0');
  Bytes b;
  b.str("PACK").le32(12).le32(64);
  // As 13C: the directory at 64, and 69 entries ("E" and three zero bytes).
  b.field("ABCDE", 56).le32(76).le32(u32(zeros.size())).str(zeros);
  Ran detected = run_on(b.data(), {});
  EXPECT_EQ(detected.result.code, 0);
  EXPECT_EQ(detected.result.out, extraction_log({{"ABCDE", zeros}}));
  expect_made(detected.files, {{"ABCDE", zeros}});

  Ran forced = run_on(b.data(), {"-13C"});
  EXPECT_EQ(forced.result.code, 4);
  EXPECT_TRUE(forced.result.out.ends_with(summary(0, 69))) << forced.result.out;
  EXPECT_TRUE(forced.result.console.starts_with("kestrax: (entry 1): empty name\n"));
  EXPECT_TRUE(forced.result.console.ends_with("kestrax: (entry 69): empty name\n"));
}

TEST(PlainDirectoryTables, CountedNamesLongerThanAnyFileName) {
  Bytes b;
  b.le32(0).le32(1).le32(0).le32(0).le32(20000).str(std::string(20000, 'N'));
  EXPECT_EQ(run_on(b.data(), {"-CBN"}).result.out, kHit + kObjectionable);
  // The same length in a container that ends first is a container cut short.
  EXPECT_EQ(run_on(b.data().substr(0, 1000), {"-CBN"}).result.out, kHit + kPrematureEnd);
}

// The last entries may lie closer to the end than the bytes read for an entry.
TEST(PlainDirectoryTables, EntriesNearTheEndOfTheContainer) {
  const Files files = {{"A", "1"}, {"EMPTY", ""}};
  for (const Form& form : {Form{"-AVSD", avsd}, Form{"-AVP1", avp1}}) {
    SCOPED_TRACE(form.sw);
    Ran ran = run_on(form.build(files), {form.sw});
    EXPECT_EQ(ran.result.code, 0);
    EXPECT_EQ(ran.result.out, extraction_log(files));
    expect_made(ran.files, on_disk(files));
  }
}

TEST(PlainDirectoryTables, AWholeWindowWithoutATerminatorIsNoEntry) {
  Bytes avsd_entry;
  avsd_entry.str("TADE").le32(256).le32(0).le32(1).le32(0).le32(0).le32(0);
  avsd_entry.str(std::string(300, 'N'));
  EXPECT_EQ(run_on(avsd_entry.data(), {"-AVSD"}).result.out, kHit + kObjectionable);
  Bytes avp1_entry;
  avp1_entry.str("RFFL").le32(0).le16(1).le16(0).le32(80).le32(0).le32(0).le32(0);
  avp1_entry.str(std::string(72, 'N'));
  EXPECT_EQ(run_on(avp1_entry.data(), {"-AVP1"}).result.out, kHit + kObjectionable);
  // 64 characters and the terminator fill the window exactly.
  Bytes longest;
  longest.str("RFFL").le32(0).le16(1).le16(0).le32(76).le32(0).le32(0).le32(1);
  longest.str(std::string(64, 'N')).u8(0).zeros(3).str("x");
  Ran ran = run_on(longest.data(), {"-AVP1"});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, {{std::string(64, 'N'), "x"}});
}

// The data area and an offset add up past 4 GiB: a file there is missing, an empty one is not.
TEST(PlainDirectoryTables, Avp1DataAreaLiesBeyondFourGigabytes) {
  for (uint32_t size : {1u, 0u}) {
    SCOPED_TRACE(size);
    Bytes b;
    b.str("RFFL").le32(0).le16(1).le16(0).le32(0xFFFFFFF0).le32(0).le32(0x100).le32(size);
    b.str("A").u8(0).zeros(2);
    Ran ran = run_on(b.data(), {"-AVP1"});
    EXPECT_EQ(ran.result.code, size == 0 ? 0 : 4);
    EXPECT_EQ(ran.result.out, kHit + "\r\nA" + (size == 0 ? "" : kPrematureEnd) + summary(1));
    expect_made(ran.files, {{"A", ""}});
  }
}

// Names are found relative to their entry: two entries may share one, and one may lie before
// the table, in the header's ignored bytes.
TEST(PlainDirectoryTables, Bf4NamesRelativeToTheirEntry) {
  Bytes b;
  b.str("EmPackFi").str("HDR").u8(0).le32(0).le32(3).le32(0);
  // Entries at 24, 36 and 48; the name "SHARED" at 60, the data at 67.
  b.le32(60 - 24).le32(2).le32(67);
  b.le32(u32(8 - 36)).le32(3).le32(69);
  b.le32(60 - 48).le32(0).le32(0);
  b.str("SHARED").u8(0).str("aabbb");
  Ran ran = run_on(b.data(), {"-BF4"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + "\r\nSHARED\r\nHDR\r\nSHARED" + kCantCreate + summary(2, 1));
  expect_made(ran.files, {{"HDR", "bbb"}, {"SHARED", "aa"}});
}

TEST(PlainDirectoryTables, NamesThatLieBeyondTheEnd) {
  Bytes bf4_name;
  bf4_name.str("EmPackFi").zeros(8).le32(1).le32(0).le32(1000).le32(0).le32(0);
  EXPECT_EQ(run_on(bf4_name.data(), {"-BF4"}).result.out, kHit + kPrematureEnd);
  Bytes pod_name;
  pod_name.str("POD3").zeros(84).le32(1).zeros(172).le32(288).zeros(20);
  pod_name.le32(0xFFFFFFFF).le32(0).le32(0).zeros(8);
  EXPECT_EQ(run_on(pod_name.data(), {"-BLDRAYN"}).result.out, kHit + kPrematureEnd);
}

}  // namespace
}  // namespace kestrax::test
