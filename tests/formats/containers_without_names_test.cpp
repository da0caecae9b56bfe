// The SYSSHOCK and WARCR2 readers, which make up their output names, and the WARCR2 writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "support/e2e.h"
#include "support/family.h"
#include "support/messages.h"
#include "support/writers.h"

namespace kestrax::test {
namespace {

// Resources named D000xxxx.DAT after their number xxxx; each starts on a multiple of 4.
std::string sysshock(const Files& files, std::string_view signature = "LG Res File v2\r\n") {
  Bytes data, directory;
  uint32_t position = 128;
  directory.le16(static_cast<uint32_t>(files.size())).le32(position);
  for (const StoredFile& f : files) {
    unsigned number = 0;
    char rest = 0;
    if (f.name.size() != 12 || std::sscanf(f.name.c_str(), "D000%4X.DA%c", &number, &rest) != 2 ||
        rest != 'T') {
      throw std::invalid_argument("not a resource's name: " + f.name);
    }
    const uint32_t size = static_cast<uint32_t>(f.data.size());
    directory.le16(number).zeros(4).u8(size).u8(size >> 8).u8(size >> 16).zeros(1);
    data.str(f.data).zeros((4 - size % 4) % 4);
    position += (size + 3) / 4 * 4;
  }
  Bytes b;
  b.str(signature).zeros(124 - signature.size()).le32(position);
  return b.data() + data.data() + directory.data();
}

// Files numbered FX000000 on; the first one's extension gives the container's type.
std::string warcr2(const Files& files) {
  const std::pair<std::string_view, uint32_t> kTypes[] = {
      {"DAT", 1000}, {"WAV", 2000}, {"RES", 3000}, {"STR", 4000}, {"SMK", 6000}};
  uint32_t type = 2000;
  for (const auto& [extension, number] : kTypes) {
    if (!files.empty() && files[0].name.ends_with(extension)) type = number;
  }
  Bytes b;
  b.le32(25).le16(static_cast<uint32_t>(files.size())).le16(type);
  uint32_t offset = static_cast<uint32_t>(8 + 4 * files.size());
  std::string entries;
  for (size_t i = 0; i < files.size(); ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "FX%06u.", static_cast<unsigned>(i));
    if (!files[i].name.starts_with(name))
      throw std::invalid_argument("not numbered: " + files[i].name);
    b.le32(offset + static_cast<uint32_t>(entries.size()));
    entries += Bytes().le32(0xDEADBEEF).str(files[i].data).data();
  }
  return b.data() + entries;
}

const Files kResources = {
    {"D0001A2B.DAT", pattern(10, 1)}, {"D0000FA0.DAT", pattern(65538, 2)}, {"D0000001.DAT", "abc"}};
const Files kSounds = {{"FX000000.WAV", pattern(96, 1)},
                       {"FX000001.WAV", pattern(9000, 2)},
                       {"FX000002.WAV", pattern(176, 3)}};

std::vector<FormatRow> rows() {
  const int64_t directory = 65684;
  return {
      {.label = "SYSSHOCK",
       .sw = "SYSSHOCK",
       .automatic = true,
       .list_line = "SYSSHOCK A- SystemShock 1, RES-files",
       .build = [](const Files& files) { return sysshock(files); },
       .files = kResources,
       .cuts = {{.label = "inside the header", .keep = 127, .tail = kNotRecognized, .code = 3},
                {.label = "after the directory's head", .keep = directory + 6},
                {.label = "inside the last entry", .keep = -5, .whole = 2}}},
      {.label = "WARCR2",
       .sw = "WARCR2",
       .automatic = true,
       .list_line = "WARCR2\t AC Warcraft II (incl. expansion-CD)",
       .build = warcr2,
       .files = kSounds,
       .cuts = {{.label = "inside the header", .keep = 7, .tail = kNotRecognized, .code = 3},
                {.label = "inside the offset table", .keep = 14},
                // The last file runs to the container's end, wherever that is.
                {.label = "inside the second file", .keep = 220, .whole = 1, .partial = true}},
       .on_existing = OnExisting::kRunEnds},
  };
}

INSTANTIATE_TEST_SUITE_P(ContainersWithoutNames, FormatChecks, ::testing::ValuesIn(rows()),
                         row_name);

TEST(ContainersWithoutNames, SysshockSignatureWithLfOnly) {
  Ran ran = run_on(sysshock(kResources, "LG Res File v2\n"), {"/SYSSHOCK"});
  EXPECT_EQ(ran.result.code, 3);
  EXPECT_EQ(ran.result.out, kHit + kNotRecognized);
}

TEST(ContainersWithoutNames, Warcr2TypeNumbers) {
  const Files dat = {{"FX000000.DAT", "d"}, {"FX000001.DAT", "dd"}};
  Ran ran = run_on(warcr2(dat), {"/WARCR2"});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, extraction_log(dat));
  expect_made(ran.files, on_disk(dat));
  for (uint32_t type : {7000u, 1500u, 0u}) {
    std::string c = warcr2(dat);
    c[6] = static_cast<char>(type & 0xFF);
    c[7] = static_cast<char>(type >> 8);
    Ran other = run_on(c, {"/WARCR2"});
    EXPECT_EQ(other.result.code, 3) << type;
    EXPECT_EQ(other.result.out, kHit + kNotRecognized) << type;
  }
}

TEST(ContainersWithoutNames, Warcr2SizesThatDoNotFit) {
  // Offsets 20, 120 and 220 in a container of 400 bytes.
  const Files sounds = {{"FX000000.WAV", pattern(96, 1)},
                        {"FX000001.WAV", pattern(96, 2)},
                        {"FX000002.WAV", pattern(176, 3)}};
  const std::string c = warcr2(sounds);
  ASSERT_EQ(c.size(), 400u);
  // An entry shorter than its head: the size wraps, and the copy runs to the container's end.
  std::string wraps = c;
  wraps[12] = 22;
  Ran ran = run_on(wraps, {"/WARCR2"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + "\r\nFX000000.WAV" + kPrematureEnd + summary(1));
  expect_made(ran.files, {{"FX000000.WAV", wraps.substr(24)}});

  // The last entry's offset is read together with the dword behind it, which a container
  // that ends with its offset table lacks.
  ran = run_on(Bytes().le32(25).le16(1).le16(1000).le32(0).data(), {"/WARCR2"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + kPrematureEnd);

  // A container that ends inside the last entry's head.
  ran = run_on(c.substr(0, 222), {"/WARCR2"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out,
            kHit + "\r\nFX000000.WAV\r\nFX000001.WAV\r\nFX000002.WAV" + kPrematureEnd + summary(3));
  expect_made(
      ran.files,
      {{"FX000000.WAV", pattern(96, 1)}, {"FX000001.WAV", pattern(96, 2)}, {"FX000002.WAV", ""}});
}

// ---- the WARCR2 writer ----

const WriterRow kWriters[] = {
    {.label = "WARCR2",
     .sw = "WARCR2",
     .reader = "WARCR2",
     .search = kSearching + kFound,
     .round_trip_names = {"FX000000.SMK", "FX000001.SMK", "FX000002.SMK", "FX000003.SMK",
                          "FX000004.SMK"}},
};

INSTANTIATE_TEST_SUITE_P(ContainersWithoutNames, WriterChecks, ::testing::ValuesIn(kWriters),
                         writer_name);

TEST(ContainersWithoutNames, Warcr2ExactContainerBytes) {
  expect_written(
      "WARCR2", {{"a", std::string(30, 'w')}},
      Bytes().le32(25).le16(1).le16(6000).le32(12).le32(30).str(std::string(30, 'w')).data());
  // Several files: every entry starts with the file's size, back to back.
  expect_written("WARCR2", {{"a", "abc"}, {"b", "defgh"}},
                 Bytes()
                     .le32(25)
                     .le16(2)
                     .le16(6000)
                     .le32(16)
                     .le32(23)
                     .le32(3)
                     .str("abc")
                     .le32(5)
                     .str("defgh")
                     .data());
}

}  // namespace
}  // namespace kestrax::test
