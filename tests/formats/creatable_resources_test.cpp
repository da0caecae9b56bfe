// The AFIST2, C3 and DBTS readers, and the writers that CREATE uses for them.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/e2e.h"
#include "support/family.h"
#include "support/messages.h"
#include "support/writers.h"

namespace kestrax::test {
namespace {

const std::string kResource1("RESOURCE1\r\n\x1A", 12);

// The bytes of an AFIST2/C3 name field: zero-padded to 12 and XORed with 5B71C93E.
std::string scrambled(std::string_view name) {
  static const uint8_t kMask[4] = {0x3E, 0xC9, 0x71, 0x5B};
  std::string field(name);
  field.resize(12, '\0');
  for (size_t i = 0; i < 12; ++i) field[i] = static_cast<char>(field[i] ^ kMask[i % 4]);
  return field;
}

uint32_t size_of(const StoredFile& f) {
  return static_cast<uint32_t>(f.data.size());
}

// N + 1 entries of a scrambled name and a data offset; the closing entry's name is not one.
std::string afist2(const Files& files) {
  Bytes b;
  b.str(kResource1).le32(static_cast<uint32_t>(files.size()));
  uint32_t offset = static_cast<uint32_t>(16 * (files.size() + 2));
  for (const StoredFile& f : files) {
    b.str(scrambled(f.name)).le32(offset);
    offset += size_of(f);
  }
  b.str("closing_name").le32(offset);
  for (const StoredFile& f : files) b.str(f.data);
  return b.data();
}

// Entries of a scrambled name, a record offset and a size; each record holds 20 bytes before
// the file's data.
std::string c3(const Files& files) {
  Bytes b;
  b.str("RESOURCE2xxx").le32(static_cast<uint32_t>(files.size()));
  uint32_t record = static_cast<uint32_t>(16 + 20 * files.size());
  for (const StoredFile& f : files) {
    b.str(scrambled(f.name)).le32(record).le32(size_of(f));
    record += 20 + size_of(f);
  }
  for (const StoredFile& f : files) b.str(pattern(20)).str(f.data);
  return b.data();
}

// Entries of offset, size and an 80-byte name; each file's data is followed by CR LF.
std::string dbts(const Files& files) {
  Bytes b;
  b.le32(static_cast<uint32_t>(files.size()));
  uint32_t offset = static_cast<uint32_t>(4 + 88 * files.size());
  for (const StoredFile& f : files) {
    b.le32(offset).le32(size_of(f)).field(f.name, 80);
    offset += size_of(f) + 2;
  }
  for (const StoredFile& f : files) b.str(f.data).str("\r\n");
  return b.data();
}

const Files kResources = {{"ABCDEFGH.IJK", pattern(9000, 1)}, {"B.DAT", ""}, {"C.TXT", "third"}};
const Files kAtd = {{"dir/a.txt", "hi"}, {"b", ""}, {"c.bin", pattern(9000, 3)}};

std::vector<FormatRow> rows() {
  return {
      {.label = "AFIST2",
       .sw = "AFIST2",
       .automatic = true,
       .list_line = "AFIST2\t AC Armored Fist 2, RES-files",
       .build = afist2,
       .files = kResources,
       .signature_at = 8,
       .cuts = {{.label = "inside the header", .keep = 15, .tail = kNotRecognized, .code = 3},
                {.label = "inside the first two entries", .keep = 40},
                {.label = "inside the last file", .keep = -2, .whole = 2, .partial = true}}},
      {.label = "C3",
       .sw = "C3",
       .automatic = true,
       .list_line = "C3\t AC Comanche 3, RES-files (s. a. AFIST2)",
       .build = c3,
       .files = kResources,
       .signature_at = 8,
       .cuts = {{.label = "shorter than its probe", .keep = 35, .tail = kNotRecognized, .code = 3},
                {.label = "inside the second entry", .keep = 45, .partial = true},
                {.label = "inside the last file", .keep = -2, .whole = 2, .partial = true}},
       .skip = {{Check::kEmpty,
                 "its probe reads 36 bytes, more than a container without files has"}}},
      {.label = "DBTS",
       .sw = "DBTS",
       .automatic = false,
       .list_line = "DBTS\t -C Die By The Sword, ATD-files",
       .build = dbts,
       .files = kAtd,
       .signature_at = -1,
       // Only the closing CR LF tells the format, so a cut is seen as another format's,
       // unless it falls behind the CR LF of a file.
       .cuts =
           {{.label = "losing the closing CR LF", .keep = -1, .tail = kNotRecognized, .code = 3},
            {.label = "after the CR LF of the second file",
             .keep = 4 + 88 * 3 + 4 + 2,
             .whole = 2,
             .partial = true}},
       .skip = {{Check::kEmpty,
                 "a container without files does not end with CR LF, all the reader knows it by"}}},
  };
}

INSTANTIATE_TEST_SUITE_P(CreatableResources, FormatChecks, ::testing::ValuesIn(rows()), row_name);

TEST(CreatableResources, TheTwoResourceSignaturesAreNotMixedUp) {
  for (const auto& [sw, container] :
       {std::pair{"-AFIST2", c3(kResources)}, std::pair{"-C3", afist2(kResources)}}) {
    Ran ran = run_on(container, {sw});
    EXPECT_EQ(ran.result.code, 3) << sw;
    EXPECT_EQ(ran.result.out, kHit + kNotRecognized) << sw;
  }
}

TEST(CreatableResources, Afist2OffsetsGoingBack) {
  // A next offset below this one wraps the size: the copy runs to the end of the container.
  std::string c = afist2({{"ABCDEFGH.IJK", "first"}, {"B.DAT", ""}});
  c[44] = 60;
  Ran ran = run_on(c, {"/AFIST2"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + "\r\nABCDEFGH.IJK" + kPrematureEnd + summary(1));
  expect_made(ran.files, {{"ABCDEFGH.IJK", c.substr(64)}});
}

TEST(CreatableResources, C3RecordsPastTheLastOffsetHoldNoData) {
  // The data begins 20 bytes into its record; a record that lies within those 20 bytes of
  // 4 GiB puts its data past the end of any container, not back at its start.
  std::string c = c3({{"A.BIN", "abc"}});
  c.replace(28, 4, Bytes().le32(0xFFFFFFF0).data());
  Ran ran = run_on(c, {"-C3"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + "\r\nA.BIN" + kPrematureEnd + summary(1));
  expect_made(ran.files, {{"A.BIN", ""}});
}

TEST(CreatableResources, DbtsTakesAnyFileEndingInCrLf) {
  // Its first dword is then the count of entries, which run past the end.
  Ran text = run_on("hello\r\n", {"/DBTS"});
  EXPECT_EQ(text.result.code, 4);
  EXPECT_EQ(text.result.out, kHit + kPrematureEnd);
  // Shorter than CR LF: not this format.
  Ran one = run_on("\n", {"/DBTS"});
  EXPECT_EQ(one.result.code, 3);
  EXPECT_EQ(one.result.out, kHit + kNotRecognized);
}

// ---- the writers ----

const std::vector<std::string> kShortNames = {"EXACTLY8.123", "LONGFI~1.DAT", "A.TXT", "BIG.BIN",
                                              "EMPTY.BIN"};

const WriterRow kWriters[] = {
    {.label = "AFIST2",
     .sw = "AFIST2",
     .reader = "AFIST2",
     .search = kSearching + kFound,
     .round_trip_names = kShortNames},
    // C3 writes the AFIST2 layout, which only the AFIST2 reader takes.
    {.label = "C3",
     .sw = "C3",
     .reader = "AFIST2",
     .search = kSearching + kFound,
     .round_trip_names = kShortNames},
    {.label = "DBTS",
     .sw = "DBTS",
     .reader = "DBTS",
     .search = kSearching,
     .round_trip_names = {"EXACTLY8.123", "Long File Name.dat", "a.txt", "big.bin", "empty.bin"}},
};

INSTANTIATE_TEST_SUITE_P(CreatableResources, WriterChecks, ::testing::ValuesIn(kWriters),
                         writer_name);

TEST(CreatableResources, ExactContainerBytes) {
  expect_written("AFIST2", {{"x.bin", "abc"}},
                 Bytes()
                     .str(kResource1)
                     .le32(1)
                     .str(scrambled("X.BIN"))
                     .le32(48)
                     .str("DRUXDRUXDRUX")
                     .le32(51)
                     .str("abc")
                     .data());
  // The C3 switch writes the same layout.
  expect_written("C3", {{"abcdefgh.ijk", "1"}, {"b", "22"}},
                 Bytes()
                     .str(kResource1)
                     .le32(2)
                     .str(scrambled("ABCDEFGH.IJK"))
                     .le32(64)
                     .str(scrambled("B"))
                     .le32(65)
                     .str("DRUXDRUXDRUX")
                     .le32(67)
                     .str("122")
                     .data());
  expect_written("DBTS", {{"a.txt", "hi"}, {"b", ""}},
                 Bytes()
                     .le32(2)
                     .le32(180)
                     .le32(2)
                     .field("a.txt", 80)
                     .le32(184)
                     .le32(0)
                     .field("b", 80)
                     .str("hi\r\n\r\n")
                     .data());
}

TEST(CreatableResources, AtdLogAndConsoleCarryDifferentThings) {
  expect_create_log("DBTS", kHit + kSearching + summary(1), "\r\nLong Name.dat b.txt ");
}

TEST(CreatableResources, ContainersThatCannotBeAddressedAreNotMade) {
  // One file too large for a 32-bit size field.
  expect_not_made("DBTS", {{"HUGE", 1ull << 32}}, kSearching + kCantCreate);
  // Files whose data together would pass the last 32-bit offset.
  expect_not_made("AFIST2", {{"A", 3ull << 30}, {"B", (1ull << 30) - 40}},
                  kSearching + kFound + kCantCreate);
  expect_not_made("DBTS", {{"A", 3ull << 30}, {"B", (1ull << 30) - 100}}, kSearching + kCantCreate);
}

TEST(CreatableResources, AtdNamesMustFitTheirField) {
  ScratchDir dir;
  std::string fits(80, 'n');
  std::string src = make_sources(dir, {{fits, "80"}});
  ASSERT_EQ(run_kestrax(src, {"-CREATE=../NEW.ATD", "/DBTS"}).code, 0);
  std::string out = dir / "out";
  std::filesystem::create_directory(out);
  EXPECT_EQ(run_kestrax(out, {"/DBTS", "../NEW.ATD"}).code, 0);
  EXPECT_EQ(read_file(out + "/" + fits), "80");

  write_file(src + "/" + std::string(81, 'm'), "81");
  Result r = run_kestrax(src, {"-CREATE=../TOOLONG.ATD", "/DBTS"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, kHit + kSearching + kCantCreate);
  EXPECT_FALSE(exists(dir / "TOOLONG.ATD"));
}

}  // namespace
}  // namespace kestrax::test
