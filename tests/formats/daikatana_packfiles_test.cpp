// The reader of Daikatana packfiles, DAIK: stored files and files packed with runs and short
// back-references, and how detection tells these "PACK" containers from others.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/family.h"
#include "support/messages.h"
#include "support/plain_containers.h"

namespace kestrax::test {
namespace {

// Packs the bytes greedily: zero runs, repeated bytes, back-references of 3 to 64 bytes from
// 2 to 257 bytes behind, and literal runs of up to 64 bytes; 0xFF ends the data.
std::string daik_pack(std::string_view plain) {
  std::string out, literals;
  auto flush_literals = [&] {
    for (size_t at = 0; at < literals.size(); at += 64) {
      size_t n = std::min<size_t>(64, literals.size() - at);
      out += static_cast<char>(n - 1);
      out += literals.substr(at, n);
    }
    literals.clear();
  };
  size_t i = 0;
  while (i < plain.size()) {
    size_t run = 1;
    while (i + run < plain.size() && run < 65 && plain[i + run] == plain[i]) ++run;
    size_t best = 0, best_distance = 0;
    for (size_t d = 2; d <= 257 && d <= i; ++d) {
      size_t n = 0;
      while (n < 64 && i + n < plain.size() && plain[i + n] == plain[i + n - d]) ++n;
      if (n > best) best = n, best_distance = d;
    }
    if (run >= 2 && plain[i] == 0) {
      flush_literals();
      out += static_cast<char>(0x40 | (run - 2));
      i += run;
    } else if (run >= 3 && run >= best) {
      flush_literals();
      out += static_cast<char>(0x80 | (run - 2));
      out += plain[i];
      i += run;
    } else if (best >= 3) {
      flush_literals();
      out += static_cast<char>(0xC0 | (best - 2));
      out += static_cast<char>(best_distance - 2);
      i += best;
    } else {
      literals += plain[i++];
    }
  }
  flush_literals();
  return out + '\xFF';
}

// What packed data decodes to, if it is exactly one file's data ending with 0xFF and never
// reaching back before its first byte.
std::optional<std::string> daik_unpack(std::string_view packed) {
  std::string out;
  size_t i = 0;
  auto next = [&](uint8_t& byte) {
    if (i == packed.size()) return false;
    byte = static_cast<uint8_t>(packed[i++]);
    return true;
  };
  uint8_t control;
  while (next(control)) {
    if (control == 0xFF) return i == packed.size() ? std::optional(out) : std::nullopt;
    size_t n = control & 63;
    uint8_t byte = 0;
    switch (control >> 6) {
      case 0:
        for (size_t k = 0; k <= n; ++k) {
          if (!next(byte)) return std::nullopt;
          out += static_cast<char>(byte);
        }
        break;
      case 1:
        out.append(n + 2, '\0');
        break;
      case 2:
        if (!next(byte)) return std::nullopt;
        out.append(n + 2, static_cast<char>(byte));
        break;
      default:
        if (!next(byte) || size_t{byte} + 2 > out.size()) return std::nullopt;
        for (size_t k = 0, from = out.size() - byte - 2; k < n + 2; ++k) out += out[from + k];
        break;
    }
  }
  return std::nullopt;
}

// One entry's stored bytes as they lie in the container.
struct Entry {
  std::string name;
  std::string stored;
  uint32_t decoded_size;
  uint32_t method;  // 0: stored
};

// "PACK", directory offset and size, the data, then the 72-byte entries.
std::string daik_container(const std::vector<Entry>& entries) {
  std::string data;
  Bytes directory;
  for (const Entry& e : entries) {
    directory.field(e.name, 56).le32(u32(12 + data.size())).le32(e.decoded_size);
    directory.le32(u32(e.stored.size())).le32(e.method);
    data += e.stored;
  }
  return Bytes().str("PACK").le32(u32(12 + data.size())).le32(u32(directory.size())).data() + data +
         directory.data();
}

// Any value but 0 marks a packed file.
std::string daik(const Files& files) {
  std::vector<Entry> entries;
  for (const StoredFile& f : files) {
    entries.push_back({f.name, f.compressed ? daik_pack(f.data) : f.data, u32(f.data.size()),
                       f.compressed ? 0x100u : 0u});
  }
  return daik_container(entries);
}

std::string raw(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// "abab..." of n bytes.
std::string ab(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "ab"[i % 2];
  return s;
}

// Text, zero runs, repeated bytes and noise, so that every kind of operation occurs.
std::string mixed(size_t size) {
  std::string s;
  for (uint32_t k = 0; s.size() < size; ++k) {
    s += "Daikatana packfile, line " + std::to_string(k) + "\n";
    s.append(k % 70, '\0');
    s.append(k % 67 + 2, 'x');
    s += pattern(k % 50, k);
  }
  s.resize(size);
  return s;
}

const Files kOwnSample = {{"A.BIN", pattern(8001, 1)},
                          {"PACKED.BIN", mixed(20001), true},
                          {"SUB\\EXACT.BIN", mixed(8000), true},
                          {"B.TXT", "plain text"},
                          {"sub/EMPTY", "", true}};

const std::string kDaikLine = "DAIK\t A- Daikatana, PAK-files";

const FormatRow kRows[] = {
    {.label = "DAIK",
     .sw = "DAIK",
     .automatic = true,
     .list_line = kDaikLine,
     .build = daik,
     .files = kOwnSample,
     .signature_at = 1,
     .cuts = {{.label = "inside the header", .keep = 10, .tail = kNotRecognized, .code = 3},
              {.label = "inside the last entry", .keep = -10, .whole = 4}},
     .unpack = daik_unpack},
};

INSTANTIATE_TEST_SUITE_P(DaikatanaPackfiles, FormatChecks, ::testing::ValuesIn(kRows), row_name);

TEST(DaikatanaPackfiles, EncoderRoundTrips) {
  for (const StoredFile& f : kOwnSample)
    EXPECT_EQ(daik_unpack(daik_pack(f.data)), f.data) << f.name;
}

// Packed data written by hand, each decoded by the reader into one file.
TEST(DaikatanaPackfiles, Operations) {
  const std::string letters = pattern(64, 7);
  const std::string before_end = pattern(7998, 8);
  std::string across_end = before_end + "abcd";
  for (int i = 0; i < 6; ++i) across_end += across_end[across_end.size() - 4];
  std::string to_end;
  for (size_t at = 0; at < before_end.size(); at += 64) {
    size_t n = std::min<size_t>(64, before_end.size() - at);
    to_end += static_cast<char>(n - 1) + before_end.substr(at, n);
  }
  struct Case {
    const char* label;
    std::string packed;
    std::string plain;
    std::string behind = "";  // stored bytes after the end byte
  } cases[] = {
      {"64 literal bytes", raw({0x3F}) + letters + raw({0xFF}), letters},
      {"65 zero bytes", raw({0x7F, 0xFF}), std::string(65, '\0')},
      {"65 copies of a byte", raw({0xBF, 'q', 0xFF}), std::string(65, 'q')},
      {"64 bytes from 2 behind", raw({0x01, 'a', 'b', 0xFE, 0x00, 0xFF}), ab(66)},
      {"distance 2, length 6", raw({0x01, 'a', 'b', 0xC4, 0x00, 0xFF}), ab(8)},
      {"distance 4, length 2", raw({0x03, 'a', 'b', 'c', 'd', 0xC0, 0x02, 0xFF}), "abcdab"},
      {"bytes behind the end are ignored", raw({0x00, 'z', 0xFF}), "z", "junk"},
      {"only the end", raw({0xFF}), ""},
      {"a copy across the ring's end", to_end + raw({0x03, 'a', 'b', 'c', 'd', 0xC4, 0x02, 0xFF}),
       across_end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(daik_unpack(c.packed), c.plain) << "the case itself is wrong";
    Ran ran =
        run_on(daik_container({{"F", c.packed + c.behind, u32(c.plain.size()), 1}}), {"-DAIK"});
    EXPECT_EQ(ran.result.code, 0);
    EXPECT_EQ(ran.result.out, extraction_log({{"F", c.plain}}));
    expect_made(ran.files, {{"F", c.plain}});
  }
}

// Damaged data may reach back before a file's first byte: it finds zeros there, whatever
// an earlier file left in the ring.
TEST(DaikatanaPackfiles, ReachingBackBeforeTheFirstByteFindsZeros) {
  const std::string filled(8000, 'w');
  Ran ran = run_on(
      daik_container({{"A", daik_pack(filled), 8000, 1}, {"B", raw({0xC2, 0x00, 0xFF}), 4, 1}}),
      {"-DAIK"});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, {{"A", filled}, {"B", std::string(4, '\0')}});
}

TEST(DaikatanaPackfiles, DamagedPackedData) {
  struct Case {
    const char* label;
    std::string packed;
    uint32_t decoded_size;
    std::string kept;  // what the file holds when the run ends
  } cases[] = {
      {"no end byte", raw({0x00, 'a'}), 1, ""},
      {"ends inside literal bytes", raw({0x05, 'a', 'b'}), 6, ""},
      {"ends before the repeated byte", raw({0x80}), 2, ""},
      {"ends before the distance", raw({0x01, 'a', 'b', 0xC0}), 4, ""},
      {"fewer bytes than the entry says", raw({0x01, 'a', 'b', 0xFF}), 3, "ab"},
      {"more bytes than the entry says", raw({0x01, 'a', 'b', 0xFF}), 1, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Ran ran =
        run_on(daik_container({{"F", c.packed, c.decoded_size, 1}, {"G", "g", 1, 0}}), {"-DAIK"});
    EXPECT_EQ(ran.result.code, 5);
    EXPECT_EQ(ran.result.out, kHit + "\r\nF" + kDecompressionError + summary(1));
    expect_made(ran.files, {{"F", c.kept}});
  }
}

TEST(DaikatanaPackfiles, PackedDataCutShortIsAReadError) {
  std::string c = daik_container({{"F", daik_pack(mixed(3000)), 3000, 1}});
  // The directory moved in front, so that the container can end inside the data.
  Bytes b;
  b.str(c.substr(0, 12));
  b.patch_le32(4, 12);
  std::string data = c.substr(12, c.size() - 12 - 72);
  std::string entry = c.substr(c.size() - 72);
  Bytes e;
  e.str(entry);
  e.patch_le32(56, 12 + 72);
  std::string moved = b.data() + e.data() + data;
  Ran ran = run_on(moved.substr(0, moved.size() - 5), {"-DAIK"});
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + "\r\nF" + kReadError + summary(1));
}

TEST(DaikatanaPackfiles, APartialEntryIsIgnored) {
  std::string c = daik({{"ONE", "1"}, {"TWO", "22"}, {"THREE", "333"}});
  Bytes b;
  b.str(c);
  b.patch_le32(8, 2 * 72 + 50);
  Ran ran = run_on(b.data(), {"-DAIK"});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, extraction_log({{"ONE", "1"}, {"TWO", "22"}}));
  // Detection wants whole entries.
  EXPECT_NE(run_on(b.data(), {"/CHECK"}).result.out, kHit + kDaikLine);
}

// Other formats' containers begin with "PACK" too: detection takes one as DAIK only when its
// directory is whole entries inside it, every entry's stored data lies inside it too, and
// its first name is not empty. Forced, the reader takes it all the same.
TEST(DaikatanaPackfiles, DetectionTakesADaikatanaPakOnlyWhenItsDirectoryFits) {
  const std::string good = daik(kOwnSample);
  const size_t directory = good.size() - 72 * kOwnSample.size();
  struct Case {
    const char* label;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"an empty directory", 8, 0},
      {"less than one entry", 8, 71},
      {"not whole entries", 8, 72 * 5 - 1},
      {"a directory past the end", 4, u32(directory + 1)},
      {"stored data past the end", directory + 72 + 64, u32(good.size())},
      {"an offset and size that wrap in 32 bits", directory + 72 + 64, 0xFFFFFFF0},
      {"an empty first name", directory, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes patched;
    patched.str(good);
    patched.patch_le32(c.at, c.value);
    EXPECT_NE(run_on(patched.data(), {"/CHECK"}).result.out, kHit + kDaikLine);
    EXPECT_EQ(run_on(patched.data(), {"/CHECK", "-DAIK"}).result.out, kHit + kDaikLine);
  }
  // The decoded size may well exceed the container: only stored bytes must lie inside it.
  Ran big = run_on(daik({{"ZEROS", std::string(100000, '\0'), true}}), {});
  EXPECT_EQ(big.result.code, 0);
  expect_made(big.files, {{"ZEROS", std::string(100000, '\0')}});
}

// Nine 64-byte entries make a directory of whole 72-byte entries as well; the entries read
// that way point past the end, so the container is a Quake PAK.
TEST(DaikatanaPackfiles, QuakePakWithADirectoryOfWhole72ByteEntries) {
  Files files;
  for (int i = 0; i < 9; ++i) files.push_back({"F" + std::to_string(i), std::to_string(i)});
  const std::string quake = build_plain_container("IDPAK", files);
  Ran ran = run_on(quake, {});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, extraction_log(files));
  expect_made(ran.files, on_disk(files));
  EXPECT_EQ(run_on(quake, {"/CHECK", "-DAIK"}).result.out, kHit + kDaikLine);
}

}  // namespace
}  // namespace kestrax::test
