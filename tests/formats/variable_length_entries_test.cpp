// The readers of directories with variable-length entries: KREED, LOA, GIANTS, FFEAST,
// DUNEQV and GUT.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/family.h"
#include "support/messages.h"

namespace kestrax::test {
namespace {

// What GIANTS prints for a compressed file, after its name.
const std::string kCompressedNotice = "\t\xC4\xC4\x10 file is compressed ";

std::string complemented(std::string bytes) {
  for (char& c : bytes) c = static_cast<char>(~c);
  return bytes;
}

// Signature, 0, count, then entries of name length, name, size and offset; each offset
// points at 4 bytes that are not part of the file.
std::string kreed(const Files& files) {
  uint32_t data = 12;
  for (const StoredFile& f : files) data += u32(12 + f.name.size());
  Bytes b;
  b.str("PAK ").le32(0).le32(u32(files.size()));
  std::string stored;
  for (const StoredFile& f : files) {
    b.le32(u32(f.name.size())).str(f.name).le32(u32(f.data.size()));
    b.le32(data + u32(stored.size()));
    stored += "skip" + f.data;
  }
  return b.str(stored).data();
}

// The data behind the header, the directory behind the data: count, then entries of name
// field length, the name with NUL bytes (as many as `padding` says, at least one), start
// and end.
std::string loa_padded(const Files& files, const std::vector<size_t>& padding) {
  const uint32_t data = 17;
  std::string stored;
  Bytes directory;
  directory.le32(u32(files.size()));
  for (size_t i = 0; i < files.size(); ++i) {
    const StoredFile& f = files[i];
    size_t nuls = padding.empty() ? 1 + i % 3 : padding[i];
    directory.le32(u32(f.name.size() + nuls)).str(f.name).zeros(nuls);
    uint32_t start = data + u32(stored.size());
    directory.le32(start).le32(start + u32(f.data.size()));
    stored += f.data;
  }
  Bytes b;
  b.le32(9).str(std::string("PackFile\0", 9)).le32(data + u32(stored.size()));
  return b.str(stored).str(directory).data();
}
std::string loa(const Files& files) {
  return loa_padded(files, {});
}

// The data, each file behind bytes of its own (16 more for each next file) that its stored
// length counts as well; the directory at the end. A compressed file has a stored length
// below its size.
std::string giants(const Files& files) {
  std::string stored;
  Bytes directory;
  directory.le32(0).le32(u32(files.size()));
  for (size_t i = 0; i < files.size(); ++i) {
    const StoredFile& f = files[i];
    std::string prefix(16 * i, 'p');
    uint32_t size = u32(f.data.size());
    uint32_t length = f.compressed ? size - 1 : size + u32(prefix.size());
    directory.le32(length).le32(size).le32(0xDEADBEEF).le32(8 + u32(stored.size()));
    directory.le16(0xFFFF).str(f.name).u8(0);
    stored += prefix + f.data;
  }
  Bytes b;
  b.str("\x01\xF1\x08\x66").le32(8 + u32(stored.size()));
  return b.str(stored).str(directory).data();
}

// Count, 4 bytes not used, entries of offset, size and NUL-terminated name, then the data.
std::string ffeast(const Files& files) {
  uint32_t data = 8;
  for (const StoredFile& f : files) data += u32(9 + f.name.size());
  Bytes b;
  b.le32(u32(files.size())).le32(0x12345678);
  std::string stored;
  for (const StoredFile& f : files) {
    b.le32(data + u32(stored.size())).le32(u32(f.data.size())).str(f.name).u8(0);
    stored += f.data;
  }
  return b.str(stored).data();
}

// Signature, 0, directory offset and count; the data; then entries of name, line feed,
// offset and size.
std::string duneqv_named(const Files& files, const std::vector<std::string>& stored_names) {
  std::string stored;
  Bytes directory;
  for (size_t i = 0; i < files.size(); ++i) {
    directory.str(stored_names[i]).u8('\n').le32(16 + u32(stored.size()));
    directory.le32(u32(files[i].data.size()));
    stored += files[i].data;
  }
  Bytes b;
  b.str("\x72\x10\xEA\xF4").le32(0).le32(16 + u32(stored.size())).le32(u32(files.size()));
  return b.str(stored).str(directory).data();
}
std::string duneqv(const Files& files) {
  std::vector<std::string> names;
  for (const StoredFile& f : files) names.push_back(f.name);
  return duneqv_named(files, names);
}

// A text ended by the mark, the signature, the count, 32 bytes not used, then entries of
// name length, size, offset from the directory, data flag, 4 bytes not used and the
// complemented name with its NUL; the data behind them. A file given as compressed is stored
// complemented, with the data flag set. At least the 512 bytes that recognition reads.
std::string gut_with_text(const Files& files, const std::string& text) {
  const uint32_t base = u32(text.size() + 44);
  uint32_t data = 0;
  for (const StoredFile& f : files) data += u32(21 + f.name.size());
  Bytes b;
  b.str(text).str(std::string("\x1A\xFA\x31\xC1\xDE\xED\x42\x13", 8)).le32(u32(files.size()));
  b.str(std::string(32, 'u'));
  std::string stored;
  for (const StoredFile& f : files) {
    b.le32(u32(f.name.size() + 1)).le32(u32(f.data.size())).le32(data + u32(stored.size()));
    b.le32(f.compressed ? 0x100 : 0).le32(0xFFFFFFFF);
    b.str(complemented(f.name + std::string(1, '\0')));
    stored += f.compressed ? complemented(f.data) : f.data;
  }
  std::string c = b.str(stored).data();
  if (c.size() < 512) c.resize(512, '\0');
  EXPECT_EQ(b.size() - stored.size(), base + data);
  return c;
}
const std::string kGutText = "GUT archive\r\n\r\n";
std::string gut(const Files& files) {
  return gut_with_text(files, kGutText);
}

Cut not_recognised_at(const std::string& label, int64_t keep) {
  return {.label = label, .keep = keep, .tail = kNotRecognized, .code = 3};
}

std::vector<FormatRow> rows() {
  // The last entry of the directories at the end: D.BIN's fixed part, name and NUL.
  const int64_t giants_last_name = 9 + 1;
  return {
      {.label = "KREED",
       .sw = "KREED",
       .automatic = true,
       .list_line = "KREED\t A- Kreed, PAK-files",
       .build = kreed,
       .files = kSample,
       .cuts = {not_recognised_at("inside the signature", 6),
                {.label = "inside the count", .keep = 10},
                {.label = "inside the first name", .keep = 12 + 4 + 2},
                kInsideLastFile}},
      {.label = "LOA",
       .sw = "LOA",
       .automatic = true,
       .list_line = "LOA\t A- Light of Altair, MAIN.PAK",
       .build = loa,
       .files = kSample,
       .signature_at = 12,  // the NUL behind "PackFile"
       .cuts = {not_recognised_at("inside the header", 16),
                {.label = "inside the last entry's end", .keep = -3, .whole = 3}}},
      {.label = "GIANTS",
       .sw = "GIANTS",
       .automatic = true,
       .list_line = "GIANTS\t A- Giants, GZP-files",
       .build = giants,
       .files = kSample,
       .signature_at = 1,
       .cuts = {not_recognised_at("inside the signature", 6),
                {.label = "inside the last entry's fixed part",
                 .keep = -(giants_last_name + 5),
                 .whole = 3}},
       .skip = {{Check::kTruncatedPrefix, "a name that the end cuts short is taken as it is"}}},
      {.label = "FFEAST",
       .sw = "FFEAST",
       .automatic = false,
       .list_line = "FFEAST\t -- Flesh Feast, MUF-files",
       .build = ffeast,
       .files = kSample,
       .cuts = {{.label = "inside the count", .keep = 2},
                {.label = "inside the first entry", .keep = 8 + 5},
                kInsideLastFile},
       .skip = {{Check::kWrongSignature, "has no signature"}}},
      {.label = "DUNEQV",
       .sw = "DUNEQV",
       .automatic = true,
       .list_line = "DUNEQV\t A- Quorvalindemax Dune, DUN-files",
       .build = duneqv,
       .files = kSample,
       .signature_at = 2,
       .cuts = {not_recognised_at("inside the header", 15),
                {.label = "inside the last entry's size", .keep = -3, .whole = 3},
                {.label = "inside the last name",
                 .keep = -(8 + 1 + 2),
                 .whole = 3,
                 .tail = kObjectionable,
                 .code = 3}}},
      {.label = "GUT",
       .sw = "GUT",
       .automatic = true,
       .list_line = "GUT\t A- GUT-files (Soldier, ShadowCompany...)",
       .build = gut,
       // Complemented in the container (the reader's own processor, so VIEW shows no
       // decompression mark).
       .files = {{"A.BIN", pattern(8001, 1), true},
                 {"B.TXT", "plain text"},
                 {"SUB\\C.BIN", ""},
                 {"sub/D.BIN", pattern(300, 2), true}},
       .signature_at = static_cast<int64_t>(kGutText.size() + 1),
       .cuts = {not_recognised_at("inside the header window", 511), kInsideLastFile},
       .decompress_mark = ' ',
       .unpack = [](std::string_view span) { return complemented(std::string(span)); }},
  };
}

INSTANTIATE_TEST_SUITE_P(VariableLengthEntries, FormatChecks, ::testing::ValuesIn(rows()),
                         row_name);

void expect_not_recognised(const std::string& container, const std::string& sw) {
  Ran ran = run_on(container, {"-" + sw});
  EXPECT_EQ(ran.result.code, 3);
  EXPECT_EQ(ran.result.out, kHit + kNotRecognized);
  EXPECT_TRUE(ran.files.empty());
}

TEST(VariableLengthEntries, PlausibilityFieldsOfTheHeaders) {
  const Files one = {{"A", "a"}};
  std::string kreed_nonzero = kreed(one);
  kreed_nonzero[5] = 1;
  expect_not_recognised(kreed_nonzero, "KREED");
  std::string loa_version = loa(one);
  loa_version[0] = 8;
  expect_not_recognised(loa_version, "LOA");
  std::string duneqv_nonzero = duneqv(one);
  duneqv_nonzero[7] = 1;
  expect_not_recognised(duneqv_nonzero, "DUNEQV");
  // GIANTS: the directory starts with a 0.
  std::string giants_nonzero = giants(one);
  giants_nonzero[giants_nonzero.size() - (18 + 2) - 8] = 1;
  expect_not_recognised(giants_nonzero, "GIANTS");
}

TEST(VariableLengthEntries, SumsOfOffsetsPastFourGibEndTheRun) {
  // KREED's data starts 4 bytes after its offset; GUT's offsets count from its directory.
  std::string k = kreed({{"A", "a"}});
  k.replace(12 + 4 + 1 + 4, 4, std::string("\xFE\xFF\xFF\xFF", 4));
  std::string g = gut({{"A", "a"}});
  g.replace(kGutText.size() + 44 + 8, 4, std::string("\xFF\xFF\xFF\xFF", 4));
  for (const auto& [container, sw] : {std::pair{k, "-KREED"}, std::pair{g, "-GUT"}}) {
    SCOPED_TRACE(sw);
    Ran ran = run_on(container, {sw});
    EXPECT_EQ(ran.result.code, 4);
    EXPECT_EQ(ran.result.out, kHit + "\r\nA" + kPrematureEnd + summary(1));
    expect_made(ran.files, {{"A", ""}});
  }
}

TEST(VariableLengthEntries, LoaNamesAndSpans) {
  // The name ends at its NUL or with its field; an end before the start wraps the size,
  // and the copy runs to the end of the container.
  std::string c = loa_padded({{"NAME", "first"}, {"B", "second"}}, {0, 4});
  Ran ran = run_on(c, {"-LOA"});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, {{"B", "second"}, {"NAME", "first"}});

  std::string wrapped = loa({{"A", "aaaa"}, {"B", "bb"}});
  // A's end (behind count, length, "A" and its NUL, and start) lies before its start.
  const size_t a_end = 17 + 6 + 4 + 4 + 2 + 4;
  wrapped.replace(a_end, 4, Bytes().le32(17).data());
  wrapped.replace(a_end - 4, 4, Bytes().le32(19).data());
  Ran past = run_on(wrapped, {"-LOA"});
  EXPECT_EQ(past.result.code, 4);
  EXPECT_EQ(past.result.out, kHit + "\r\nA" + kPrematureEnd + summary(1));
  expect_made(past.files, {{"A", wrapped.substr(19)}});
}

TEST(VariableLengthEntries, GiantsLeavesCompressedFilesOut) {
  // Stored lengths equal to the size, 16 above it (the standard checks) and 1 below it.
  const Files files = {{"KEPT.TXT", "kept"}, {"PACKED.BIN", "packed", true}, {"LAST", "last"}};
  const std::string c = giants(files);
  const std::string notice = "\r\nPACKED.BIN" + kCompressedNotice;
  Ran ran = run_on(c, {});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, kHit + "\r\nKEPT.TXT" + notice + "\r\nLAST" + summary(2, 0, 0, 1));
  expect_made(ran.files, {{"KEPT.TXT", "kept"}, {"LAST", "last"}});

  // VIEW prints the notice too, and counts.
  Ran view = run_on(c, {"/VIEW", "-GIANTS"});
  EXPECT_EQ(view.result.out, kHit + view_line(' ', 8, 4, "KEPT.TXT") + notice +
                                 view_line(' ', 8 + 4 + 16 + 6 + 32, 4, "LAST") +
                                 summary(0, 0, 0, 1));

  // Only compressed files: nothing is extracted.
  Ran none = run_on(giants({{"X", "x", true}, {"Y", "y", true}}), {"-GIANTS"});
  EXPECT_EQ(none.result.code, 0);
  EXPECT_EQ(none.result.out,
            kHit + "\r\nX" + kCompressedNotice + "\r\nY" + kCompressedNotice + summary(0, 0, 0, 2));
  EXPECT_TRUE(none.files.empty());
}

TEST(VariableLengthEntries, GiantsDirectoryAndNames) {
  // A directory offset past the end ends the run even while detecting.
  std::string far = giants({{"A", "a"}});
  far.replace(4, 4, Bytes().le32(1000).data());
  Ran detected = run_on(far, {});
  EXPECT_EQ(detected.result.code, 4);
  EXPECT_EQ(detected.result.out, kHit + kPrematureEnd);

  // A name of 127 characters fits the name window.
  const std::string name = std::string(100, 'd') + "/" + std::string(26, 'f');
  ASSERT_EQ(name.size(), 127u);
  const Files files = {{name, "long"}, {"NEXT", "next"}};
  Ran ran = run_on(giants(files), {"-GIANTS"});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, on_disk(files));
}

TEST(VariableLengthEntries, FfeastNameWindow) {
  // 259 characters fit the window (with a directory, as the host limits each component).
  const std::string name = std::string(200, 'd') + "/" + std::string(58, 'f');
  ASSERT_EQ(name.size(), 259u);
  const Files files = {{name, std::string(300, 'x')}, {"NEXT", std::string(300, 'y')}};
  Ran ran = run_on(ffeast(files), {"-FFEAST"});
  EXPECT_EQ(ran.result.code, 0);
  expect_made(ran.files, on_disk(files));

  // A window without a NUL holds a name of 259 characters.
  const std::string longer = name + std::string(41, 'f');
  Ran cut_name = run_on(ffeast({{longer, std::string(300, 'x')}}), {"-FFEAST"});
  EXPECT_EQ(cut_name.result.code, 0);
  expect_made(cut_name.files, {{name, std::string(300, 'x')}});

  // The last entry needs its whole window behind it.
  std::string c = ffeast({{"A", "aaa"}});
  ASSERT_LT(c.size(), 8 + 268u);
  Ran cut = run_on(c, {"-FFEAST"});
  EXPECT_EQ(cut.result.code, 4);
  EXPECT_EQ(cut.result.out, kHit + kPrematureEnd);
}

TEST(VariableLengthEntries, DuneqvNameRewrites) {
  // A drive letter is doubled, a leading parent reference becomes "$$"; other dots stay.
  const Files files = {{"$$\\X.BIN", "1"}, {"DDX.BIN", "2"}, {"EE\\GAME\\X.BIN", "3"},
                       {"A.BIN", "4"},     {"..B", "5"},     {".C", "6"}};
  std::string c =
      duneqv_named(files, {"..\\X.BIN", "D:X.BIN", "E:\\GAME\\X.BIN", "A.BIN", "..B", ".C"});
  Ran ran = run_on(c, {"-DUNEQV"});
  EXPECT_EQ(ran.result.code, 0);
  const Files made = {{"$$\\X.BIN", "1"}, {"DDX.BIN", "2"}, {"EE\\GAME\\X.BIN", "3"},
                      {"A.BIN", "4"},     {"$$B", "5"},     {".C", "6"}};
  EXPECT_EQ(ran.result.out, extraction_log(made));
  expect_made(ran.files, on_disk(made));
}

TEST(VariableLengthEntries, DuneqvEntryWindow) {
  // 259 characters leave offset and size inside the 268-byte window; with 263 they lie
  // behind it and are read from there.
  const std::string dir(200, 'd');
  for (size_t length : {259u, 263u}) {
    SCOPED_TRACE(length);
    const Files files = {{dir + "/" + std::string(length - 201, 'f'), "long"}, {"NEXT", "next"}};
    Ran ran = run_on(duneqv(files), {"-DUNEQV"});
    EXPECT_EQ(ran.result.code, 0);
    expect_made(ran.files, on_disk(files));
  }

  // Bytes without a line feed are no entry: a whole window of them, or none at all where
  // the count promises more entries than the container holds.
  const std::string one = duneqv({{"A", "a"}});
  std::string second = one;
  second[12] = 2;  // a second entry behind the directory's end
  const struct {
    std::string container, log;
  } cases[] = {
      {duneqv({{std::string(300, 'n'), "x"}}), kHit + kObjectionable},
      {second, kHit + "\r\nA" + kObjectionable + summary(1)},
  };
  for (const auto& c : cases) {
    Ran ran = run_on(c.container, {"-DUNEQV"});
    EXPECT_EQ(ran.result.code, 3);
    EXPECT_EQ(ran.result.out, c.log);
  }
}

TEST(VariableLengthEntries, GutLooksAtTheFirstMarkWithinItsWindow) {
  // Bytes 00 01 in the container, plain and with the data flag set.
  const Files files = {{"PLAIN", std::string("\0\x01", 2)}, {"TURNED", "\xFF\xFE", true}};
  // The signature at 503 is still inside the window.
  const std::string c = gut_with_text(files, std::string(503, 't'));
  ASSERT_EQ(c.substr(c.size() - 4), std::string("\0\x01\0\x01", 4));
  Ran ran = run_on(c, {});
  EXPECT_EQ(ran.result.code, 0);
  EXPECT_EQ(ran.result.out, extraction_log(files));
  expect_made(ran.files, on_disk(files));

  // Far enough in for the directory to lie behind the window: cut inside the first entry.
  std::string cut = gut_with_text(files, std::string(480, 't')).substr(0, 480 + 44 + 10);
  Ran short_entry = run_on(cut, {"-GUT"});
  EXPECT_EQ(short_entry.result.code, 4);
  EXPECT_EQ(short_entry.result.out, kHit + kPrematureEnd);

  // At 504, or behind an earlier mark in the text, it is not looked at.
  expect_not_recognised(gut_with_text(files, std::string(504, 't')), "GUT");
  expect_not_recognised(gut_with_text(files, "text \x1A more text"), "GUT");
}

}  // namespace
}  // namespace kestrax::test
