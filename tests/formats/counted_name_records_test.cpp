// The readers of directories of counted-name records: NIKOPOL, REQUITAL, ZANZA, PEA, P78,
// STOLPAK and OMINOUS.
#include <gtest/gtest.h>

#include <tuple>

#include "support/e2e.h"
#include "support/family.h"
#include "support/messages.h"

namespace kestrax::test {
namespace {

// A file of more than one copy chunk, an empty one, names with both separators, and names

uint32_t size_of(const std::string& s) {
  return static_cast<uint32_t>(s.size());
}
uint32_t count_of(const Files& files) {
  return static_cast<uint32_t>(files.size());
}

// Lays out a directory of entries whose sizes are only known once built, then the data:
// entry(file, offset of its data) makes one entry.
template <class Entry>
std::string directory_then_data(const Files& files, const std::string& header, Entry entry) {
  // A first pass with offset 0 gives the directory's size.
  uint32_t directory = 0;
  for (const StoredFile& f : files) directory += size_of(entry(f, 0));
  uint32_t offset = size_of(header) + directory;
  std::string entries, data;
  for (const StoredFile& f : files) {
    entries += entry(f, offset + size_of(data));
    data += f.data;
  }
  return header + entries + data;
}

// "PAK ", count, a dword, 0; entries of offset, size, a dword, their length, 8 bytes and
// the name with a NUL.
std::string nikopol(const Files& files) {
  std::string header = Bytes().str("PAK ").le32(count_of(files)).le32(7).le32(0).data();
  return directory_then_data(files, header, [](const StoredFile& f, uint32_t offset) {
    return Bytes()
        .le32(offset)
        .le32(size_of(f.data))
        .le32(0xEEEEEEEE)
        .le32(24 + size_of(f.name) + 1)
        .zeros(8)
        .str(f.name)
        .zeros(1)
        .data();
  });
}

// Count; entries of name length, name, offset and size.
std::string requital(const Files& files) {
  std::string header = Bytes().le32(count_of(files)).data();
  return directory_then_data(files, header, [](const StoredFile& f, uint32_t offset) {
    return Bytes().le32(size_of(f.name)).str(f.name).le32(offset).le32(size_of(f.data)).data();
  });
}

// 0, count; entries of name length, name, the position in the data area and the size + 8;
// a dword; the data area.
std::string zanza(const Files& files) {
  Bytes b;
  b.le32(0).le32(count_of(files));
  uint32_t at = 0;
  for (const StoredFile& f : files) {
    b.le32(size_of(f.name)).str(f.name).le32(at).le32(size_of(f.data) + 8);
    at += size_of(f.data);
  }
  b.le32(0x12345678);
  for (const StoredFile& f : files) b.str(f.data);
  return b.data();
}

// "xp10", a dword, count, 100 bytes, a chain of blocks of the given lengths ended by a
// 2-byte 0 that begins the first entry; entries of 4 bytes, name length (2), name, 2 bytes
// (the first 0, ending the name), offset and size; the data.
std::string pea(const Files& files, const std::vector<uint16_t>& blocks) {
  Bytes b;
  b.str("xp10").le32(1).le32(count_of(files)).zeros(100);
  for (uint16_t w : blocks) b.le16(w).str(std::string(w, '\x7F'));
  uint32_t offset = size_of(b.data());
  for (const StoredFile& f : files) offset += 16 + size_of(f.name);
  // Without entries the chain still ends.
  if (files.empty()) b.le16(0);
  std::string data;
  for (size_t i = 0; i < files.size(); ++i) {
    const StoredFile& f = files[i];
    if (i == 0) b.le16(0).le16(0x4141);
    if (i > 0) b.le32(0x41414141);
    b.le16(size_of(f.name)).str(f.name).le16(0x4200).le32(offset + size_of(data));
    b.le32(size_of(f.data));
    data += f.data;
  }
  return b.data() + data;
}

// "DBLD1113", count; records of R, a dword, name length N, the name padded to a multiple
// of 4, X, Y, Y bytes and the file; X - Y - 4 is the file's size.
std::string p78(const Files& files) {
  Bytes b;
  b.str("DBLD1113").le32(count_of(files));
  const uint32_t y = 6;
  for (const StoredFile& f : files) {
    uint32_t padded = (size_of(f.name) + 3) / 4 * 4;
    uint32_t x = size_of(f.data) + y + 4;
    b.le32(12 + padded + x).le32(0xCCCCCCCC).le32(size_of(f.name)).field(f.name, padded);
    b.le32(x).le32(y).str(std::string(y, '\x01')).str(f.data);
  }
  return b.data();
}

// "BBPK" and 100, count, 20 bytes, a table of size, a dword, offset and a dword; names of
// length, name and NUL; the data.
std::string stolpak(const Files& files, uint32_t version = 100) {
  Bytes names;
  for (const StoredFile& f : files) names.le32(size_of(f.name)).str(f.name).zeros(1);
  uint32_t offset = 32 + 16 * count_of(files) + size_of(names.data());
  Bytes b;
  b.str("BBPK").le32(version).le32(count_of(files)).zeros(20);
  for (const StoredFile& f : files) {
    b.le32(size_of(f.data)).le32(0xDDDDDDDD).le32(offset).le32(0xDDDDDDDD);
    offset += size_of(f.data);
  }
  std::string data;
  for (const StoredFile& f : files) data += f.data;
  return b.data() + names.data() + data;
}

std::string inverted(std::string bytes) {
  for (char& c : bytes) c = static_cast<char>(~c);
  return bytes;
}

constexpr uint32_t kOminousGap = 3;

// Count, a dword; entries of name length, name, offset, size and a gap that follows the
// entry; the data; every byte inverted.
std::string ominous(const Files& files) {
  std::string header = Bytes().le32(count_of(files)).le32(0).data();
  std::string plain = directory_then_data(files, header, [](const StoredFile& f, uint32_t offset) {
    return Bytes()
        .le32(size_of(f.name))
        .str(f.name)
        .le32(offset)
        .le32(size_of(f.data))
        .le32(kOminousGap)
        .str(std::string(kOminousGap, '\x99'))
        .data();
  });
  return inverted(plain);
}

Files all_inverted(Files files) {
  for (StoredFile& f : files) f.compressed = true;
  return files;
}

Cut inside_first_entry(int64_t keep) {
  return {.label = "inside the first entry", .keep = keep};
}

std::vector<FormatRow> rows() {
  return {
      {.label = "NIKOPOL",
       .sw = "NIKOPOL",
       .automatic = true,
       .list_line = "NIKOPOL\t A- Nikopol, O?\?-files",
       .build = nikopol,
       .files = kSample,
       .cuts = {{.label = "inside the signature", .keep = 3, .tail = kNotRecognized, .code = 3},
                {.label = "inside the header", .keep = 15},
                inside_first_entry(16 + 20),
                {.label = "inside the first name", .keep = 16 + 26},
                kInsideLastFile}},
      {.label = "REQUITAL",
       .sw = "REQUITAL",
       .list_line = "REQUITAL -- Requital, RES-files",
       .build = requital,
       .files = kSample,
       .cuts = {{.label = "inside the count", .keep = 3},
                inside_first_entry(4 + 6),
                kInsideLastFile},
       .skip = {{Check::kWrongSignature, "has no signature"}}},
      {.label = "ZANZA",
       .sw = "ZANZA",
       .list_line = "ZANZA\t -- Zanzarah, DATA_0.PAK",
       .build = zanza,
       .files = kSample,
       .cuts = {{.label = "inside the header", .keep = 7, .tail = kNotRecognized, .code = 3},
                inside_first_entry(8 + 6),
                kInsideLastFile}},
      {.label = "PEA",
       .sw = "PEA",
       .automatic = true,
       .list_line = "PEA\t A- Panzer Elite Action, X-files",
       .build =
           [](const Files& files) {
             return pea(files, {10, 6});
           },
       .files = kSample,
       .signature_at = 1,
       .cuts = {{.label = "inside the header", .keep = 111, .tail = kNotRecognized, .code = 3},
                {.label = "inside the chain", .keep = 112 + 13},
                inside_first_entry(132 + 8),
                kInsideLastFile}},
      {.label = "PEA_NO_CHAIN",
       .sw = "PEA",
       .automatic = true,
       .list_line = "PEA\t A- Panzer Elite Action, X-files",
       .build = [](const Files& files) { return pea(files, {}); },
       .files = kSample,
       .cuts = {inside_first_entry(112 + 5), kInsideLastFile}},
      {.label = "P78",
       .sw = "P78",
       .automatic = true,
       .list_line = "P78\t A- Paragraph 78, BIN-files",
       .build = p78,
       .files = kSample,
       .signature_at = 7,
       .cuts = {{.label = "inside the header", .keep = 11, .tail = kNotRecognized, .code = 3},
                inside_first_entry(12 + 14),
                kInsideLastFile}},
      {.label = "STOLPAK",
       .sw = "STOLPAK",
       .automatic = true,
       .list_line = "STOLPAK\t A- Stolen, PAK-files",
       .build = [](const Files& files) { return stolpak(files); },
       .files = kSample,
       .signature_at = 3,
       .cuts = {{.label = "inside the header", .keep = 31, .tail = kNotRecognized, .code = 3},
                {.label = "inside the file table", .keep = 32 + 40},
                kInsideLastFile}},
      {.label = "OMINOUS",
       .sw = "OMINOUS",
       .list_line = "OMINOUS\t -- Ominous Horizon, OMINOUS.GLM",
       .build = ominous,
       // Stored inverted; VIEW shows them stored all the same.
       .files = all_inverted(kSample),
       .cuts = {{.label = "inside the header", .keep = 7, .tail = kNotRecognized, .code = 3},
                inside_first_entry(8 + 10),
                kInsideLastFile},
       .decompress_mark = ' ',
       .unpack = [](std::string_view stored) -> std::optional<std::string> {
         return inverted(std::string(stored));
       },
       .skip = {{Check::kWrongSignature, "has no signature"}}},
  };
}

INSTANTIATE_TEST_SUITE_P(CountedNameRecords, FormatChecks, ::testing::ValuesIn(rows()), row_name);

const Files kTwo = {{"ONE.BIN", "first"}, {"TWO.BIN", "second"}};

void expect_not_recognized(const std::string& container, const std::string& sw) {
  Ran ran = run_on(container, {sw});
  EXPECT_EQ(ran.result.code, 3) << sw;
  EXPECT_EQ(ran.result.out, kHit + kNotRecognized) << sw;
  EXPECT_TRUE(ran.files.empty()) << sw;
}

void expect_extracted(const std::string& container, const std::string& sw, const Files& files) {
  Ran ran = run_on(container, {sw});
  EXPECT_EQ(ran.result.code, 0) << sw;
  EXPECT_EQ(ran.result.out, extraction_log(files)) << sw;
  expect_made(ran.files, on_disk(files));
}

TEST(CountedNameRecords, RecognitionBeyondTheSignature) {
  std::string nikopol_flagged = nikopol(kTwo);
  nikopol_flagged[12] = 1;
  expect_not_recognized(nikopol_flagged, "/NIKOPOL");
  expect_not_recognized(stolpak(kTwo, 101), "/STOLPAK");
  std::string zanza_flagged = zanza(kTwo);
  zanza_flagged[3] = 1;
  expect_not_recognized(zanza_flagged, "/ZANZA");
}

TEST(CountedNameRecords, NikopolNameFieldPaddedWithZeros) {
  // T = 40: a 16-byte name field holding a shorter name.
  std::string c = Bytes()
                      .str("PAK ")
                      .le32(1)
                      .le32(0)
                      .le32(0)
                      .le32(56)
                      .le32(3)
                      .le32(0)
                      .le32(40)
                      .zeros(8)
                      .field("X.DAT", 16)
                      .str("xyz")
                      .data();
  expect_extracted(c, "/NIKOPOL", {{"X.DAT", "xyz"}});
}

TEST(CountedNameRecords, NikopolHeaderShorterThanItsFields) {
  // The bytes a short container has are tested, and the count must be among them.
  const std::string kCheckLine = "NIKOPOL\t A- Nikopol, O?\?-files";
  const std::string no_count = Bytes().str("PAK ").le16(0).data();
  const std::string count_of_0 = Bytes().str("PAK ").le32(0).le32(9).data();
  const std::string flagged = Bytes().str("PAK ").le32(0).le32(9).u8(0).u8(1).data();
  const std::vector<std::string> kForced = {"/NIKOPOL"};
  const std::tuple<std::string, std::vector<std::string>, std::string, int> kCases[] = {
      {count_of_0, kForced, kHit, 0},
      {count_of_0, {"/CHECK", "/NIKOPOL"}, kHit + kCheckLine, 0},
      {Bytes().str("PAK ").le32(1).le32(9).u8(0).data(), kForced, kHit + kPrematureEnd, 4},
      {no_count, kForced, kHit + kPrematureEnd, 4},
      {flagged, kForced, kHit + kNotRecognized, 3},
      {"PAK", kForced, kHit + kNotRecognized, 3}};
  for (const auto& [container, arguments, out, code] : kCases) {
    Ran ran = run_on(container, arguments);
    EXPECT_EQ(ran.result.code, code) << container.size() << " bytes, " << arguments[0];
    EXPECT_EQ(ran.result.out, out) << container.size() << " bytes, " << arguments[0];
    EXPECT_TRUE(ran.files.empty());
  }
}

TEST(CountedNameRecords, NikopolEntryShorterThanItsHead) {
  // T - 24 counted in 32 bits: a name longer than the container.
  std::string c = nikopol(kTwo);
  c[16 + 12] = 23;
  Ran ran = run_on(c, {"/NIKOPOL"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + kPrematureEnd);
}

TEST(CountedNameRecords, NameTooLongForAnyEntry) {
  // A name length that no entry can hold is refused before anything is read for it.
  std::string c = Bytes().le32(1).le32(100000).str(pattern(120000)).data();
  Ran ran = run_on(c, {"/REQUITAL"});
  EXPECT_EQ(ran.result.code, 3);
  EXPECT_EQ(ran.result.out, kHit + kObjectionable);
  // Unless the container ends before the name: then it ends early, as its read would.
  c.resize(4 + 4 + 50000);
  ran = run_on(c, {"/REQUITAL"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + kPrematureEnd);
}

TEST(CountedNameRecords, ZanzaLengthCountsEightBytesMore) {
  // X = 0 and Y = 108: 100 bytes from the start of the data area.
  const std::string data = pattern(100, 3);
  std::string c = Bytes()
                      .le32(0)
                      .le32(1)
                      .le32(5)
                      .str("Z.BIN")
                      .le32(0)
                      .le32(108)
                      .le32(0)
                      .str(data)
                      .str("trailing")
                      .data();
  expect_extracted(c, "/ZANZA", {{"Z.BIN", data}});
}

TEST(CountedNameRecords, ZanzaLengthBelowEightCopiesToTheEnd) {
  // Y = 4: the size wraps as stored, so the copy runs to the container's end.
  std::string c =
      Bytes().le32(0).le32(1).le32(5).str("Z.BIN").le32(0).le32(4).le32(0).str("rest").data();
  Ran ran = run_on(c, {"/ZANZA"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + "\r\nZ.BIN" + kPrematureEnd + summary(1));
  expect_made(ran.files, {{"Z.BIN", "rest"}});
}

TEST(CountedNameRecords, PeaNameTakesTheByteBehindIt) {
  // The name is handed over one byte longer than its length: a byte that is not 0 behind
  // it becomes part of the name.
  std::string c = pea({{"AB.BIN", "data"}}, {});
  size_t behind = 112 + 6 + 6;
  ASSERT_EQ(c[behind], '\0');
  c[behind] = 'X';
  expect_extracted(c, "/PEA", {{"AB.BINX", "data"}});
}

TEST(CountedNameRecords, P78PaddedNameAndDataBehindY) {
  // N = 5: the name takes 8 bytes, X lies at 20, Y at 24 and the data at 28 + Y.
  std::string c = Bytes()
                      .str("DBLD1113")
                      .le32(1)
                      .le32(12 + 8 + 13)
                      .le32(0)
                      .le32(5)
                      .field("P.BIN", 8)
                      .le32(13)
                      .le32(2)
                      .str("yy")
                      .str("seven!!")
                      .data();
  expect_extracted(c, "/P78", {{"P.BIN", "seven!!"}});
}

TEST(CountedNameRecords, OminousCountOfOne) {
  std::string c = ominous({{"O.BIN", "plain data"}});
  EXPECT_EQ(c.substr(0, 4), std::string("\xFE\xFF\xFF\xFF", 4));
  expect_extracted(c, "/OMINOUS", {{"O.BIN", "plain data"}});
}

TEST(CountedNameRecords, OminousTakesAnyContainerOfEightBytes) {
  Ran ran = run_on(std::string(8, '\xFF'), {"/OMINOUS"});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, kHit);
  expect_not_recognized(std::string(7, '\xFF'), "/OMINOUS");
}

}  // namespace
}  // namespace kestrax::test
