// The SYSSHOCK and WARCR2 readers, which make up their output names, and the WARCR2 writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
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

// ---- Warcraft II data files as the game has them ----

// The game's LZSS from the writing side: a window of zero bytes written from position 0,
// flag bits from bit 0 up (1 = literal), references of a little-endian word with an
// absolute window position and the length - 3 in its high 4 bits. Runs of zeros near the
// start come from the window's part that is not written yet.
std::string war_lzss_encode(std::string_view plain) {
  std::string out;
  size_t flag_at = 0;
  int bit = 8;
  auto item = [&](bool literal) {
    if (bit == 8) {
      flag_at = out.size();
      out += '\0';
      bit = 0;
    }
    if (literal) out[flag_at] = static_cast<char>(out[flag_at] | 1 << bit);
    ++bit;
  };
  for (size_t i = 0; i < plain.size();) {
    size_t most = std::min<size_t>(18, plain.size() - i), best = 0, best_at = 0;
    if (i + 18 < 4078) {
      while (best < most && plain[i + best] == 0) ++best;
      best_at = 4078;
    }
    for (size_t j = i > 4095 ? i - 4095 : 0; j < i; ++j) {
      size_t n = 0;
      while (n < most && plain[j + n] == plain[i + n]) ++n;
      if (n > best) {
        best = n;
        best_at = j & 0xFFF;
      }
    }
    if (best < 3) {
      item(true);
      out += plain[i++];
      continue;
    }
    item(false);
    uint32_t word = static_cast<uint32_t>(best_at | (best - 3) << 12);
    out += static_cast<char>(word & 0xFF);
    out += static_cast<char>(word >> 8);
    i += best;
  }
  return out;
}

// What such a stream decodes to, to its last whole item.
std::optional<std::string> war_lzss_decode(std::string_view stream) {
  std::string window(4096, '\0'), out;
  size_t at = 0;
  unsigned flags = 0;
  auto put = [&](char c) {
    window[out.size() & 0xFFF] = c;
    out += c;
  };
  while (at < stream.size()) {
    flags >>= 1;
    if ((flags & 0x100) == 0) flags = 0xFF00u | static_cast<uint8_t>(stream[at++]);
    if (at == stream.size()) break;
    if (flags & 1) {
      put(stream[at++]);
      continue;
    }
    if (at + 2 > stream.size()) break;
    unsigned word = static_cast<uint8_t>(stream[at]) | static_cast<uint8_t>(stream[at + 1]) << 8;
    at += 2;
    for (unsigned n = 0; n < (word >> 12) + 3; ++n) put(window[((word & 0xFFF) + n) & 0xFFF]);
  }
  return out;
}

// Entries of a head (the file's length, and 0x20 for a compressed file) and the file; a
// stored file is followed by padding. A number left out of the files' names is an entry
// the container lacks (offset 0xFFFFFFFF).
std::string warcr2_game(const Files& files) {
  uint32_t count = 0;
  for (const StoredFile& f : files)
    count = static_cast<uint32_t>(std::stoul(f.name.substr(2, 6))) + 1;
  Bytes b;
  b.le32(25).le16(count).le16(files.empty() || files[0].name.ends_with("WAV") ? 2000 : 1000);
  std::vector<uint32_t> offsets(count, 0xFFFFFFFF);
  std::string entries;
  uint32_t data = 8 + 4 * count;
  for (const StoredFile& f : files) {
    offsets[std::stoul(f.name.substr(2, 6))] = data + static_cast<uint32_t>(entries.size());
    uint32_t length = static_cast<uint32_t>(f.data.size());
    if (f.compressed) {
      entries += Bytes().le32(0x20000000 | length).str(war_lzss_encode(f.data)).data();
    } else {
      entries += Bytes().le32(length).str(f.data).str("PAD").data();
    }
  }
  for (uint32_t o : offsets) b.le32(o);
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
      {.label = "WARCR2_GAME",
       .sw = "WARCR2",
       .automatic = true,
       .list_line = "WARCR2\t AC Warcraft II (incl. expansion-CD)",
       .build = warcr2_game,
       .files = {{"FX000000.WAV", pattern(300, 4)},
                 {"FX000002.WAV", pattern(2000, 5) + std::string(9000, 'w'), true},
                 {"FX000003.WAV", ""},
                 {"FX000005.WAV", std::string(40, '\0') + pattern(500, 6), true}},
       .cuts = {{.label = "inside the header", .keep = 7, .tail = kNotRecognized, .code = 3},
                {.label = "inside the last stream", .keep = -3, .whole = 3, .partial = true}},
       .decompress_mark = 'L',
       .unpack = war_lzss_decode,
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

TEST(ContainersWithoutNames, Warcr2GameEntries) {
  // Streams spelt out: a reference that repeats the literal before it, one into the window
  // that nothing has written yet, and a length that ends inside a reference.
  auto entries = [](const std::vector<std::pair<uint32_t, std::string>>& heads) {
    Bytes b;
    b.le32(25).le16(static_cast<uint32_t>(heads.size())).le16(1000);
    uint32_t at = static_cast<uint32_t>(8 + 4 * heads.size());
    std::string data;
    for (const auto& [head, bytes] : heads) {
      b.le32(at + static_cast<uint32_t>(data.size()));
      data += Bytes().le32(head).str(bytes).data();
    }
    return b.data() + data;
  };
  const std::string overlap("\x01\x41\x00\x00", 4), unwritten("\x00\x05\x00", 3);
  Ran ran = run_on(entries({{0x20000004, overlap}, {0x20000003, unwritten}, {0x20000002, overlap}}),
                   {"/WARCR2"});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(
      ran.files,
      {{"FX000000.DAT", "AAAA"}, {"FX000001.DAT", std::string(3, '\0')}, {"FX000002.DAT", "AA"}});

  // A stored length that does not fit its entry is no length; the entry is copied whole.
  ran = run_on(entries({{0x00000100, "short"}, {0x00000002, "two and more"}}), {"/WARCR2"});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, {{"FX000000.DAT", "short"}, {"FX000001.DAT", "tw"}});

  // The container ends inside a stream: the bytes decoded so far stay.
  std::string text(5000, 'x');
  std::string cut = entries({{0x20000000 | 9000, war_lzss_encode(pattern(4000) + text)}});
  cut.resize(cut.size() - 10);
  ran = run_on(cut, {"/WARCR2"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + "\r\nFX000000.DAT" + kPrematureEnd + summary(1));
  ASSERT_EQ(ran.files.size(), 1u);
  EXPECT_GT(ran.files[0].second.size(), 3000u);
  EXPECT_TRUE((pattern(4000) + text).starts_with(ran.files[0].second));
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
