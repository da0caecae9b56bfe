// The readers of fixed-entry directories with rules of their own: DOA, DSA1, DIGPUB,
// NASCAR2, DUNE1, H3SND and H3VID.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/family.h"
#include "support/messages.h"

namespace kestrax::test {
namespace {

// The data of the files back to back, and where each one starts relative to the first.
struct Data {
  std::string bytes;
  std::vector<uint32_t> at;
};
Data back_to_back(const Files& files) {
  Data d;
  for (const StoredFile& f : files) {
    d.at.push_back(u32(d.bytes.size()));
    d.bytes += f.data;
  }
  return d;
}

// Version 3, count, then entries of name, offset and size, all numbers big-endian.
std::string doa(const Files& files) {
  Data d = back_to_back(files);
  uint32_t data = u32(8 + 32 * files.size());
  Bytes b;
  b.be32(3).be32(u32(files.size()));
  for (size_t i = 0; i < files.size(); ++i) {
    b.field(files[i].name, 16).be32(data + d.at[i]).be32(u32(files[i].data.size()));
    b.str("unused!!");
  }
  return b.str(d.bytes).data();
}

// The data first, behind a gap, at the data base; the directory behind it, offsets
// relative to the base.
std::string dsa1_with_base(const Files& files, uint32_t base, uint32_t first_relative = 0) {
  Data d = back_to_back(files);
  Bytes b;
  b.str("ALF ").str("ignore").le32(base + first_relative + u32(d.bytes.size()));
  b.le16(u32(files.size())).le32(base);
  b.str(std::string(base + first_relative - b.size(), '-')).str(d.bytes);
  for (size_t i = 0; i < files.size(); ++i) {
    b.field(files[i].name, 12).le16(0xAAAA).le32(u32(files[i].data.size())).zeros(6);
    b.le32(first_relative + d.at[i]);
  }
  return b.data();
}
std::string dsa1(const Files& files) {
  return dsa1_with_base(files, 36);
}

// An executable header pointing at the directory block behind the program; each entry has
// its name's length, the name, size and offset. Lengths as given, else the names'.
std::string digpub(const Files& files, const std::vector<uint8_t>& lengths = {}) {
  const uint32_t block = 64;
  Data d = back_to_back(files);
  uint32_t data = u32(block + 14 + 21 * files.size());
  Bytes b;
  b.str("MZ").zeros(26).le32(block).str(pattern(32, 3));
  b.str("DPBL").str("unused").le32(u32(files.size()));
  for (size_t i = 0; i < files.size(); ++i) {
    uint8_t length = lengths.empty() ? static_cast<uint8_t>(files[i].name.size()) : lengths[i];
    b.u8(length).field(files[i].name, 12).le32(u32(files[i].data.size())).le32(data + d.at[i]);
  }
  return b.str(d.bytes).data();
}

// Count, then entries of 27 bytes with the name in the middle.
std::string nascar2(const Files& files) {
  Data d = back_to_back(files);
  uint32_t data = u32(2 + 27 * files.size());
  Bytes b;
  b.le16(u32(files.size()));
  for (size_t i = 0; i < files.size(); ++i) {
    b.le16(0x5555).le32(u32(files[i].data.size())).str("????");
    b.field(files[i].name, 13).le32(data + d.at[i]);
  }
  return b.str(d.bytes).data();
}

// Count, then entries of name, size, offset and a byte not used. An empty name makes an
// entry that is left free.
std::string dune1(const Files& files) {
  Data d = back_to_back(files);
  uint32_t data = u32(2 + 25 * files.size());
  Bytes b;
  b.le16(u32(files.size()));
  for (size_t i = 0; i < files.size(); ++i) {
    b.field(files[i].name, 16).le32(u32(files[i].data.size())).le32(data + d.at[i]).u8(0x77);
  }
  return b.str(d.bytes).data();
}

// The name field as stored: base name, NUL, extension (after the last dot), NUL.
std::string h3snd_field(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name;
  return name.substr(0, dot) + std::string(1, '\0') + name.substr(dot + 1);
}

std::string h3snd_with_fields(const Files& files, const std::vector<std::string>& fields) {
  Data d = back_to_back(files);
  uint32_t data = u32(4 + 48 * files.size());
  Bytes b;
  b.le32(u32(files.size()));
  for (size_t i = 0; i < files.size(); ++i) {
    b.field(fields[i], 40).le32(data + d.at[i]).le32(u32(files[i].data.size()));
  }
  return b.str(d.bytes).data();
}
std::string h3snd(const Files& files) {
  std::vector<std::string> fields;
  for (const StoredFile& f : files) fields.push_back(h3snd_field(f.name));
  return h3snd_with_fields(files, fields);
}

// Count, then entries of name and offset; each file ends where the next begins, the last
// at the end of the container.
std::string h3vid(const Files& files) {
  Data d = back_to_back(files);
  uint32_t data = u32(4 + 44 * files.size());
  Bytes b;
  b.le32(u32(files.size()));
  for (size_t i = 0; i < files.size(); ++i) b.field(files[i].name, 40).le32(data + d.at[i]);
  return b.str(d.bytes).data();
}

Cut inside_first_entry(int64_t directory) {
  return {.label = "inside the first entry", .keep = directory + 5};
}
Cut not_recognised_at(const std::string& label, int64_t keep) {
  return {.label = label, .keep = keep, .tail = kNotRecognized, .code = 3};
}
Cut inside_the_count(int64_t keep) {
  return {.label = "inside the count", .keep = keep};
}

std::vector<FormatRow> rows() {
  const std::string no_signature = "has no signature";
  return {
      {.label = "DOA",
       .sw = "DOA",
       .automatic = true,
       .list_line = "DOA\t A- Dawn Of Aces, TEX/TRN-files",
       .build = doa,
       .files = kSample,
       .signature_at = 3,
       .cuts = {not_recognised_at("inside the header", 7), inside_first_entry(8), kInsideLastFile}},
      {.label = "DSA1",
       .sw = "DSA1",
       .automatic = true,
       .list_line = "DSA1\t A- Das schwarze Auge, ALF-files",
       .build = dsa1,
       .files = kSample,
       .cuts = {not_recognised_at("inside the header", 19),
                {.label = "inside the last entry", .keep = -10, .whole = 3}}},
      {.label = "DIGPUB",
       .sw = "DIGPUB",
       .automatic = true,
       .list_line = "DIGPUB\t A- Digital Publishing, EXE-files",
       .build = [](const Files& files) { return digpub(files); },
       // A name of 12 characters fills its field.
       .files = {{"A.BIN", pattern(8001, 1)},
                 {"TWELVE.CHARS", "twelve"},
                 {"SUB\\C.BIN", ""},
                 {"sub/D.BIN", pattern(300, 2)}},
       .cuts = {not_recognised_at("inside the header", 31),
                not_recognised_at("inside the directory block's header", 64 + 13),
                inside_first_entry(64 + 14), kInsideLastFile},
       .on_existing = OnExisting::kRunEnds},
      {.label = "NASCAR2",
       .sw = "NASCAR2",
       .automatic = false,
       .list_line = "NASCAR2\t -- Nascar Racing 2, DAT-files",
       .build = nascar2,
       .files = {{"A.BIN", pattern(8001, 1)},
                 {"TWELVE.CHARS", "twelve"},
                 {"SUB\\C.BIN", ""},
                 {"sub/D.BIN", pattern(300, 2)}},
       .cuts = {inside_the_count(1), inside_first_entry(2), kInsideLastFile},
       .skip = {{Check::kWrongSignature, no_signature}}},
      {.label = "DUNE1",
       .sw = "DUNE1",
       .automatic = false,
       .list_line = "DUNE1\t -- Dune, file DUNE.DAT",
       .build = dune1,
       .files = kSample,
       .cuts = {inside_the_count(1), inside_first_entry(2), kInsideLastFile},
       .skip = {{Check::kWrongSignature, no_signature}}},
      {.label = "H3SND",
       .sw = "H3SND",
       .automatic = false,
       .list_line = "H3SND\t -- Heroes of Might and Magic 3, SND-files",
       .build = h3snd,
       .files = {{"A.BIN", pattern(8001, 1)},
                 {"SOUND.WAV", "plain text"},
                 {"SUB\\C.BIN", ""},
                 {"sub/D.BIN", pattern(300, 2)}},
       .cuts = {inside_the_count(3), inside_first_entry(4), kInsideLastFile},
       .skip = {{Check::kWrongSignature, no_signature}}},
      {.label = "H3VID",
       .sw = "H3VID",
       .automatic = false,
       .list_line = "H3VID\t -- Heroes of Might and Magic 3, VID-files",
       .build = h3vid,
       .files = kSample,
       // The last file runs to the end of the container, so a cut only shortens it; the
       // next entry's offset is read after the file is created.
       .cuts = {inside_the_count(3),
                {.label = "inside the next entry's offset", .keep = 4 + 44 + 42, .partial = true}},
       .skip = {{Check::kWrongSignature, no_signature}}},
  };
}

INSTANTIATE_TEST_SUITE_P(FixedEntriesWithRules, FormatChecks, ::testing::ValuesIn(rows()),
                         row_name);

TEST(FixedEntriesWithRules, DoaVersionAndCountAreBigEndian) {
  // The version in little-endian order is another format.
  std::string little = doa({{"A", "a"}});
  little.replace(0, 4, std::string("\x03\0\0\0", 4));
  Ran ran = run_on(little, {"-DOA"});
  EXPECT_EQ(ran.result.code, 3);
  EXPECT_EQ(ran.result.out, kHit + kNotRecognized);

  // Only the low 16 bits count the entries.
  std::string wide_count = doa({{"A", "a"}, {"B", "b"}});
  wide_count.replace(4, 4, std::string("\x00\x01\x00\x01", 4));
  Ran one = run_on(wide_count, {"-DOA"});
  EXPECT_EQ(one.result.code, 0);
  expect_made(one.files, {{"A", "a"}});
}

TEST(FixedEntriesWithRules, Dsa1OffsetsCountFromTheDataBase) {
  // Relative offsets 0 and 100, data base 600: the files lie at 600 and 700.
  const Files files = {{"A.TXT", std::string(100, 'a')}, {"B.TXT", "b"}};
  const std::string c = dsa1_with_base(files, 600);
  ASSERT_EQ(c.substr(600, 100), files[0].data);
  Ran view = run_on(c, {"/VIEW", "-DSA1"});
  EXPECT_EQ(view.result.out,
            kHit + view_line(' ', 600, 100, "A.TXT") + view_line(' ', 700, 1, "B.TXT"));
  Ran ran = run_on(c, {});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, on_disk(files));

  // A base and an offset that add up past 4 GiB: the file is created, its data is missing.
  std::string far = dsa1_with_base({{"A.TXT", "a"}, {"B.TXT", "b"}}, 40, 0x20);
  far.replace(16, 4, std::string("\xF0\xFF\xFF\xFF", 4));
  Ran past = run_on(far, {"-DSA1"});
  EXPECT_EQ(past.result.code, 4);
  EXPECT_EQ(past.result.out, kHit + "\r\nA.TXT" + kPrematureEnd + summary(1));
  expect_made(past.files, {{"A.TXT", ""}});
}

TEST(FixedEntriesWithRules, DigpubNeedsTheDirectoryBlockItsHeaderPointsAt) {
  const Files files = {{"A.TXT", "a"}};
  std::string no_block = digpub(files);
  no_block[64 + 3] = 'X';  // "DPBX"
  std::string elsewhere = digpub(files);
  elsewhere[28] = 60;
  for (const std::string& c : {no_block, elsewhere, digpub(files).substr(0, 31)}) {
    Ran forced = run_on(c, {"-DIGPUB"});
    EXPECT_EQ(forced.result.code, 3);
    EXPECT_EQ(forced.result.out, kHit + kNotRecognized);
    EXPECT_NE(run_on(c, {"/CHECK"}).result.out, kHit + "DIGPUB\t A- Digital Publishing, EXE-files");
  }
}

TEST(FixedEntriesWithRules, DigpubNameLengths) {
  // The length byte says how much of the field is the name; more than the field's 12
  // bytes is taken as 12.
  const Files stored = {{"ABCDEFGH", "first"}, {"FULLNAME.DAT", "second"}};
  Ran ran = run_on(digpub(stored, {3, 200}), {"-DIGPUB"});
  EXPECT_EQ(ran.result.code, 0);
  const Files made = {{"ABC", "first"}, {"FULLNAME.DAT", "second"}};
  EXPECT_EQ(ran.result.out, extraction_log(made));
  expect_made(ran.files, on_disk(made));
}

TEST(FixedEntriesWithRules, Nascar2NameFieldWithoutNulGivesTwelveCharacters) {
  std::string c = nascar2({{"THIRTEENCHARS", "data"}});
  Ran ran = run_on(c, {"-NASCAR2"});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, {{"THIRTEENCHAR", "data"}});
}

TEST(FixedEntriesWithRules, Dune1SkipsEntriesWithoutAName) {
  const Files stored = {{"", "free"}, {"A.TXT", "a"}, {"", "free too"}, {"B.TXT", "b"}};
  Ran ran = run_on(dune1(stored), {"-DUNE1"});
  EXPECT_EQ(ran.result.code, 0);
  const Files made = {{"A.TXT", "a"}, {"B.TXT", "b"}};
  EXPECT_EQ(ran.result.out, extraction_log(made));
  expect_made(ran.files, on_disk(made));
}

TEST(FixedEntriesWithRules, H3sndJoinsNameAndExtension) {
  // Only the first NUL becomes the dot; a name without an extension keeps the dot.
  const Files files = {{"SHOT.WAV", "shot"}, {"SHOT.", "no extension"}, {"A.B", "ab"}};
  Ran ran = run_on(
      h3snd_with_fields(files, {std::string("SHOT\0WAV\0", 9), "SHOT", std::string("A\0B\0C", 5)}),
      {"-H3SND"});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, extraction_log(files));
  expect_made(ran.files, on_disk(files));
}

TEST(FixedEntriesWithRules, H3vidSizesComeFromTheNextOffset) {
  // Bytes behind the last file's data belong to it.
  std::string trailing = h3vid({{"A", "aaa"}, {"B", "bb"}}) + "more";
  Ran ran = run_on(trailing, {"-H3VID"});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, {{"A", "aaa"}, {"B", "bbmore"}});

  // Only the low 16 bits count the entries.
  std::string wide_count = h3vid({{"A", "aaa"}, {"B", "bb"}});
  wide_count.replace(0, 4, std::string("\x01\0\x01\0", 4));
  Ran one = run_on(wide_count, {"-H3VID"});
  EXPECT_EQ(one.result.code, 0);
  expect_made(one.files, {{"A", "aaabb"}});

  // A next offset below this one makes the size wrap: the copy runs to the end of the
  // container and the run ends there.
  std::string decreasing = h3vid({{"A", "aaa"}, {"B", "bb"}});
  const uint32_t data = 4 + 2 * 44;
  decreasing.replace(4 + 40, 4, Bytes().le32(data + 2).data());
  decreasing.replace(4 + 44 + 40, 4, Bytes().le32(data).data());
  Ran wrapped = run_on(decreasing, {"-H3VID"});
  EXPECT_EQ(wrapped.result.code, 4);
  EXPECT_EQ(wrapped.result.out, kHit + "\r\nA" + kPrematureEnd + summary(1));
  expect_made(wrapped.files, {{"A", "abb"}});
}

}  // namespace
}  // namespace kestrax::test
