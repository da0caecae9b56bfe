// The GRP and MORTYR writers of CREATE.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/e2e.h"
#include "support/messages.h"
#include "support/writers.h"

namespace kestrax::test {
namespace {

// The names expected back after a round trip. Each fits the 12-byte name field of both formats,
// which is 8 characters, a dot and 3 more; the long name comes back shortened to LONGFI~1.DAT,
// exactly 12 characters.
const std::vector<std::string> kShortNames = {"EXACTLY8.123", "LONGFI~1.DAT", "A.TXT", "BIG.BIN",
                                              "EMPTY.BIN"};

const WriterRow kWriters[] = {
    {.label = "GRP",
     .sw = "GRP",
     .reader = "GRP",
     .search = kSearching + kFound,
     .round_trip_names = kShortNames},
    {.label = "MORTYR",
     .sw = "MORTYR",
     .reader = "MORTYR",
     .search = kSearching + kFound,
     .round_trip_names = kShortNames},
};

INSTANTIATE_TEST_SUITE_P(GrpMortyrWriters, WriterChecks, ::testing::ValuesIn(kWriters),
                         writer_name);

TEST(GrpMortyrWriters, ExactContainerBytes) {
  std::string hello = "hello", ten(10, 't'), twenty = pattern(20);
  // GRP records are 16 bytes, a 12-byte name and a size, with no offset. A reader has to add up
  // the sizes, so the data must follow in record order. Names given in lower case are stored in
  // upper case.
  expect_written("GRP", {{"a.txt", hello}, {"tiles000.art", ""}},
                 Bytes()
                     .str("ZephyrOrbits")
                     .le32(2)
                     .field("A.TXT", 12)
                     .le32(5)
                     .str("TILES000.ART")  // 12 characters, no terminator
                     .le32(0)
                     .str(hello)
                     .data());
  // An empty file still gets its record, and the container then ends with the directory, at 12 + 4
  // + 16 = 32 bytes.
  expect_written("GRP", {{"EMPTY", ""}},
                 Bytes().str("ZephyrOrbits").le32(1).field("EMPTY", 12).le32(0).data());
  // MORTYR has a 32-byte header and 32-byte records that do carry offsets, counted from the start
  // of the container. With two records the data starts at 32 + 2 * 32 = 96, and the second file
  // follows the 10 bytes of the first at 106.
  expect_written("MORTYR", {{"a", ten}, {"abcdefgh.ijk", twenty}},
                 Bytes()
                     .str("APUK")
                     .le32(2)
                     .zeros(24)
                     .le32(10)
                     .le32(96)
                     .zeros(8)
                     .field("A", 12)
                     .zeros(4)
                     .le32(20)
                     .le32(106)
                     .zeros(8)
                     .str("ABCDEFGH.IJK")
                     .zeros(4)
                     .str(ten)
                     .str(twenty)
                     .data());
  // The offset of an empty file is where its data would start: 32 + 32 = 64, the end of the
  // container.
  expect_written("MORTYR", {{"E", ""}},
                 Bytes()
                     .str("APUK")
                     .le32(1)
                     .zeros(24)
                     .le32(0)
                     .le32(64)
                     .zeros(8)
                     .field("E", 12)
                     .zeros(4)
                     .data());
}

TEST(GrpMortyrWriters, GrpWithTheSignatureOfTheBuildEngine) {
  ScratchDir dir;
  std::string src = make_sources(dir, {{"a.txt", "hello"}, {"tiles000.art", pattern(9000)}});
  // The container goes to the parent directory, which keeps it out of the directory being packed.
  Result r = run_kestrax(src, {"-CREATE=../OUT.GRP", "/GRP", "--grp-signature=build"});
  EXPECT_EQ(r.code, 0) << r.console;
  std::string made = read_file(dir / "OUT.GRP");
  EXPECT_TRUE(made == Bytes()
                          .str("KenSilverman")
                          .le32(2)
                          .field("A.TXT", 12)
                          .le32(5)
                          .str("TILES000.ART")
                          .le32(9000)
                          .str("hello")
                          .str(pattern(9000))
                          .data());
  // Read back like any groupfile of a game.
  std::filesystem::create_directory(dir / "back");
  // No format switch is given, so the reader has to recognise the container by itself.
  r = run_kestrax(dir / "back", {"../OUT.GRP"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(read_file(dir / "back/TILES000.ART"), pattern(9000));

  // The option has one value; without the option the writer keeps its own signature.
  for (std::string bad : {"--grp-signature=zephyr", "--grp-signature"}) {
    r = run_kestrax(src, {"-CREATE=../BAD.GRP", "/GRP", bad});
    EXPECT_EQ(r.code, 1) << bad;
    // The message repeats the argument as typed, with its value if it had one.
    EXPECT_TRUE(r.console.starts_with("kestrax: " + bad + ": ")) << r.console;
    EXPECT_FALSE(exists(dir / "BAD.GRP"));
  }
  r = run_kestrax(src, {"-CREATE=../OWN.GRP", "/GRP"});
  EXPECT_EQ(read_file(dir / "OWN.GRP").substr(0, 12), "ZephyrOrbits");
}

TEST(GrpMortyrWriters, LogAndConsoleCarryDifferentThings) {
  expect_create_log("GRP", kHit + kSearching + kFound + kWriting + kAdding + kAdding + summary(1),
                    "2new.con LONGNA~1.DAT B.TXT");
}

// The first size, 2^32, is one more than 32 bits hold, and the search stops without reporting
// files found. In the second case each size fits and the search succeeds, but 3 * 2^30 + 2^30 is
// 2^32, so creation is refused although GRP records store no offsets.
TEST(GrpMortyrWriters, ContainersThatCannotBeAddressedAreNotMade) {
  // One file too large for a 32-bit size field.
  expect_not_made("GRP", {{"HUGE", 1ull << 32}}, kSearching + kCantCreate);
  // Files whose data together would pass the last 32-bit offset.
  expect_not_made("GRP", {{"A", 3ull << 30}, {"B", 1ull << 30}}, kSearching + kFound + kCantCreate);
}

}  // namespace
}  // namespace kestrax::test
