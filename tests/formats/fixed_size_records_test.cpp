// The readers of directories of fixed-size records: NOC1, POD, PRIV, SIN, WW2F, REDFACT and
// RAMP.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/e2e.h"
#include "support/family.h"
#include "support/messages.h"

namespace kestrax::test {
namespace {

std::string data_of(const Files& files) {
  std::string data;
  for (const StoredFile& f : files) data += f.data;
  return data;
}

// Count, 80 bytes the one-file variant leaves empty, records of name, size and offset, data.
std::string pod(const Files& files, std::string_view filler = "") {
  Bytes b;
  b.le32(u32(files.size())).field(filler, 80);
  uint32_t offset = u32(84 + 40 * files.size());
  for (const StoredFile& f : files) {
    b.field(f.name, 32).le32(u32(f.data.size())).le32(offset);
    offset += u32(f.data.size());
  }
  return b.str(data_of(files)).data();
}

// Records whose first 7 bytes and the 2 after the name are something else than the name.
std::string priv(const Files& files) {
  Bytes b;
  b.le32(u32(files.size())).str("TRE!");
  uint32_t offset = u32(8 + 74 * files.size());
  for (const StoredFile& f : files) {
    b.str("PRIVJNK").field(f.name, 57).str("xy").le32(offset).le32(u32(f.data.size()));
    offset += u32(f.data.size());
  }
  return b.str(data_of(files)).data();
}

// The data first, then the directory; `extra` bytes of the directory length hold no record.
std::string sin(const Files& files, uint32_t extra = 0) {
  std::string data = data_of(files);
  Bytes directory;
  uint32_t offset = 12;
  for (const StoredFile& f : files) {
    directory.field(f.name, 120).le32(offset).le32(u32(f.data.size()));
    offset += u32(f.data.size());
  }
  directory.str(std::string(extra, 'x'));
  Bytes b;
  b.str("SPAK").le32(u32(12 + data.size())).le32(u32(directory.size()));
  return b.str(data).str(directory).data();
}

std::string ww2f(const Files& files) {
  Bytes b;
  b.le32(16).str("unused!!").le32(u32(files.size()));
  uint32_t offset = u32(16 + 48 * files.size());
  for (const StoredFile& f : files) {
    b.str("....").le32(u32(f.data.size())).str("----").le32(offset).field(f.name, 32);
    offset += u32(f.data.size());
  }
  return b.str(data_of(files)).data();
}

void align(Bytes& b, size_t alignment) {
  b.zeros((alignment - b.size() % alignment) % alignment);
}

// Records of name and size at 2048; each file starts on the next multiple of 2048.
std::string redfact(const Files& files) {
  Bytes b;
  b.str("\xCE\x0A\x89\x51").le32(1).le32(u32(files.size())).str("not used");
  align(b, 2048);
  for (const StoredFile& f : files) b.field(f.name, 60).le32(u32(f.data.size()));
  for (const StoredFile& f : files) {
    align(b, 2048);
    b.str(f.data);
  }
  return b.data();
}

// A 16-bit count, the files back to back, the records at the end.
std::string ramp(const Files& files) {
  Bytes b;
  b.le16(u32(files.size())).str(data_of(files));
  for (const StoredFile& f : files) b.field(f.name, 14).le32(u32(f.data.size()));
  return b.data();
}

Cut header_short(int64_t keep) {
  return {.label = "inside the header", .keep = keep};
}
Cut not_recognised(int64_t keep) {
  return {.label = "inside the recognised header", .keep = keep, .tail = kNotRecognized, .code = 3};
}

std::vector<FormatRow> rows() {
  return {
      {.label = "NOC1",
       .sw = "NOC1",
       .list_line = "NOC1\t -- Nocturne, POD-file",
       .build = [](const Files& files) { return pod(files); },
       .files = kSample,
       .signature_at = 40,
       .cuts = {not_recognised(83), kInsideLastFile},
       .skip = {{Check::kEmpty, "a count of 0 is not this format"}}},
      {.label = "POD",
       .sw = "POD",
       .list_line = "POD\t -- Terminal Velocity, POD-files",
       .build = [](const Files& files) { return pod(files, "Terminal Velocity data"); },
       .files = kSample,
       .cuts = {header_short(83), kInsideLastFile},
       .skip = {{Check::kWrongSignature, "has no signature"}}},
      {.label = "PRIV",
       .sw = "PRIV",
       .list_line = "PRIV\t -- Privateer 1, TRE-files",
       .build = priv,
       .files = kSample,
       .cuts = {header_short(7), kInsideLastFile},
       .skip = {{Check::kWrongSignature, "has no signature"}}},
      {.label = "SIN",
       .sw = "SIN",
       .automatic = true,
       .list_line = "SIN\t A- SIN 1, PAK-files",
       .build = [](const Files& files) { return sin(files); },
       .files = kSample,
       .signature_at = 1,
       .cuts = {not_recognised(11), {.label = "inside the last record", .keep = -10, .whole = 3}}},
      {.label = "WW2F",
       .sw = "WW2F",
       .automatic = true,
       .list_line = "WW2F\t A- World War 2 Fighters, SQ?-files",
       .build = ww2f,
       .files = kSample,
       .cuts = {not_recognised(15), kInsideLastFile}},
      {.label = "REDFACT",
       .sw = "REDFACT",
       .automatic = true,
       .list_line = "REDFACT\t A- Red Faction, VPP-files",
       .build = redfact,
       .files = kSample,
       .signature_at = 2,
       .cuts = {not_recognised(15),
                {.label = "before the first file",
                 .keep = 2048 + 64 * 4 + 10,
                 .whole = 0,
                 .partial = true},
                kInsideLastFile}},
      {.label = "RAMP",
       .sw = "RAMP",
       .list_line = "RAMP\t -- Rampage, BSA-file",
       .build = ramp,
       .files = kSample,
       // The records sit at the end, so a cut container has its directory elsewhere.
       .cuts = {header_short(1), {.label = "shorter than its directory", .keep = 2 + 18 * 4 - 1}},
       .skip = {{Check::kWrongSignature, "has no signature"},
                {Check::kTruncatedPrefix, "the records are found from the end"}}},
  };
}

INSTANTIATE_TEST_SUITE_P(FixedSizeRecords, FormatChecks, ::testing::ValuesIn(rows()), row_name);

TEST(FixedSizeRecords, NocturneVariantsAreToldApartByTheirEmptyHeader) {
  const Files files = {{"ONE.DAT", "one"}, {"TWO.DAT", "two"}};
  // Text after the count: not the one-file variant, but Terminal Velocity reads it.
  const std::string described = pod(files, "a description");
  Ran noc1 = run_on(described, {"-NOC1"});
  EXPECT_EQ(noc1.result.code, 3);
  EXPECT_EQ(noc1.result.out, kHit + kNotRecognized);
  Ran pod_ran = run_on(described, {"-POD"});
  EXPECT_EQ(pod_ran.result.code, 0);
  EXPECT_EQ(pod_ran.result.out, extraction_log(files));
  expect_made(pod_ran.files, on_disk(files));

  // The one-file variant always holds something.
  Ran empty = run_on(pod({}), {"-NOC1"});
  EXPECT_EQ(empty.result.code, 3);
  EXPECT_EQ(empty.result.out, kHit + kNotRecognized);
  EXPECT_EQ(run_on(pod({}), {"-POD"}).result.out, kHit);
}

TEST(FixedSizeRecords, SinCountsWholeRecordsOfTheDirectoryLength) {
  const Files files = {{"A.TXT", "a"}, {"B.TXT", "bb"}};
  // 300 bytes: two records and 44 that make none.
  const std::string container = sin(files, 300 - 256);
  ASSERT_EQ(container.substr(8, 4), Bytes().le32(300).data());
  Ran ran = run_on(container, {});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, extraction_log(files));
  expect_made(ran.files, on_disk(files));
}

TEST(FixedSizeRecords, RedFactionFilesStartOnMultiplesOf2048) {
  // Three records end the directory at 2240: the first file starts at 4096. One that ends
  // on a multiple is followed right there, one byte more moves the next up a whole step.
  struct Case {
    size_t first;
    uint32_t second_at;
  };
  for (Case c : {Case{2048, 6144}, Case{2049, 8192}, Case{0, 4096}}) {
    SCOPED_TRACE(c.first);
    const Files files = {{"FIRST", pattern(c.first, 3)}, {"SECOND", "second"}, {"THIRD", "3"}};
    Ran view = run_on(redfact(files), {"/VIEW", "-REDFACT"});
    EXPECT_EQ(view.result.out, kHit + view_line(' ', 4096, u32(c.first), "FIRST") +
                                   view_line(' ', c.second_at, 6, "SECOND") +
                                   view_line(' ', c.second_at + 2048, 1, "THIRD"));
    Ran ran = run_on(redfact(files), {});
    EXPECT_EQ(ran.result.out, extraction_log(files));
    expect_made(ran.files, on_disk(files));
  }
}

TEST(FixedSizeRecords, RedFactionVersionAndImpossibleCounts) {
  std::string version2 = redfact(kSample);
  version2[4] = 2;
  for (const auto& args : {std::vector<std::string>{"-REDFACT"}, std::vector<std::string>{}}) {
    Ran ran = run_on(version2, args);
    EXPECT_EQ(ran.result.code, 3);
    EXPECT_EQ(ran.result.out, kHit + kNotRecognized);
  }

  // A count whose directory would reach past any offset: the container ends early.
  std::string huge = redfact(kSample);
  huge.replace(8, 4, Bytes().le32(0xFFFFFFFF).data());
  Ran ran = run_on(huge, {"-REDFACT"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + kPrematureEnd);
  EXPECT_TRUE(ran.files.empty());
}

TEST(FixedSizeRecords, RampDirectoryFillsTheContainersEnd) {
  // 1000 bytes with three records: the directory is bytes 946 to 999, whatever lies
  // between the last file and it.
  const Files files = {{"ONE", pattern(100, 6)}, {"TWO", pattern(200, 7)}, {"THREE", "3"}};
  Bytes b;
  b.le16(3).str(data_of(files));
  b.zeros(946 - b.size());
  for (const StoredFile& f : files) b.field(f.name, 14).le32(u32(f.data.size()));
  ASSERT_EQ(b.size(), 1000u);
  Ran view = run_on(b.data(), {"/VIEW", "-RAMP"});
  EXPECT_EQ(view.result.out, kHit + view_line(' ', 2, 100, "ONE") +
                                 view_line(' ', 102, 200, "TWO") + view_line(' ', 302, 1, "THREE"));
  Ran ran = run_on(b.data(), {"-RAMP"});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, on_disk(files));

  // A count that the container cannot hold, and records that would cover the count
  // itself.
  for (auto [count, size] : {std::pair{0xFFFFu, 1000u}, std::pair{3u, 55u}}) {
    Bytes short_one;
    short_one.le16(count).zeros(size - 2);
    Ran bad = run_on(short_one.data(), {"-RAMP"});
    EXPECT_EQ(bad.result.code, 4);
    EXPECT_EQ(bad.result.out, kHit + kPrematureEnd);
  }
}

// Positions past 4 GiB: two files of 2 GiB that are not created (they exist), so that the
// third file's data and the directory lie beyond them, in a sparse container.
TEST(FixedSizeRecords, RampPositionsPastFourGigabytes) {
  const uint32_t half = 0x80000000;
  ScratchDir dir;
  const std::string out = dir / "out";
  std::filesystem::create_directory(out);
  write_file(out + "/FIRST", "was here");
  write_file(out + "/SECOND", "and here");
  {
    std::ofstream c(dir / "C.DAT", std::ios::binary);
    c << Bytes().le16(3).data();
    c.seekp(static_cast<std::streamoff>(2 + uint64_t{half} + half + 10));
    c << "tail" << Bytes().field("FIRST", 14).le32(half).field("SECOND", 14).le32(half + 10).data()
      << Bytes().field("TAIL", 14).le32(4).data();
  }
  Result r = run_kestrax(out, {"-RAMP", "../C.DAT"});
  EXPECT_EQ(r.code, 4) << r.out;
  EXPECT_TRUE(r.out.ends_with(summary(1, 2))) << r.out;
  EXPECT_EQ(read_file(out + "/FIRST"), "was here");
  EXPECT_EQ(read_file(out + "/SECOND"), "and here");
  EXPECT_EQ(read_file(out + "/TAIL"), "tail");
}

}  // namespace
}  // namespace kestrax::test
