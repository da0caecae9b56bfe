// --names=CHARSET: stored names in a game's own character set become UTF-8 before they are
// paths, in every sink; without it, names stay the stored bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "support/e2e.h"
#include "support/family.h"
#include "support/messages.h"
#include "support/plain_containers.h"

namespace kestrax::test {
namespace {

// Code pages 437 and 850 give the bytes used here the same letters (0x8E, 0x9A, 0x84 and 0x81 are
// Ä, Ü, ä and ü), so one pair of expected names serves both. The last case is the control: without
// the option the raw bytes must be the file names.
TEST(NamesOption, ADosGamesNamesInCodePage437Or850BecomeUtf8Files) {
  // The second name is split after "\x81" because a hex escape takes every hex digit that follows,
  // and B and E are hex digits.
  const Files files = {{"\x8E\x9A\x84.TXT", "one"},
                       {"\x81"
                        "BER.TXT",
                        "two"}};
  ScratchDir dir;
  write_file(dir / "DUKE3D.GRP", build_plain_container("GRP", files));
  const std::string ae = "\u00C4\u00DC\u00E4.TXT", ue = "\u00FC"
                                                        "BER.TXT";
  struct Case {
    std::vector<std::string> arguments;
    // Kept in the container's order, which the expected log follows.
    Files made;
  } cases[] = {
      {{"--names=CP437", "DUKE3D.GRP"}, {{ae, "one"}, {ue, "two"}}},
      {{"--names", "cp850", "DUKE3D.GRP"}, {{ae, "one"}, {ue, "two"}}},
      {{"DUKE3D.GRP"}, files},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    ScratchDir out;
    std::vector<std::string> arguments = c.arguments;
    // The last argument only holds a place: the run starts in the empty directory out, so the
    // container needs its path in dir.
    arguments.back() = dir / "DUKE3D.GRP";
    Result r = run_kestrax(out.path(), arguments);
    EXPECT_EQ(r.code, 0) << r.console;
    EXPECT_EQ(r.out, extraction_log(c.made)) << r.out;
    std::vector<std::string> names;
    for (const StoredFile& f : c.made) {
      names.push_back(f.name);
      EXPECT_EQ(read_file(out / f.name), f.data) << f.name;
    }
    // Sorted only after the log check, for the comparison with list_files. The raw names need it:
    // 0x81 sorts before 0x8E, the reverse of their stored order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(list_files(out.path()), names);
  }
}

TEST(NamesOption, UnmappableBytesAndPercentSignsAreEscapedSoNoTwoNamesBecomeOne) {
  // 0x81 is no character of code page 1252; a stored "%81" must not meet it.
  const Files files = {{"A%81.TXT", "percent"}, {"A\x81.TXT", "byte"}, {"\xE9t\xE9.TXT", "e"}};
  ScratchDir dir;
  write_file(dir / "C.PAK", build_plain_container("IDPAK", files));
  Result r = run_kestrax(dir.path(), {"--names=CP1252", "C.PAK"});
  EXPECT_EQ(r.code, 0) << r.console;
  // The percent sign itself is escaped as %25, so the stored "A%81.TXT" becomes "A%2581.TXT" and
  // leaves "A%81.TXT" to the byte 0x81.
  EXPECT_EQ(list_files(dir.path()),
            (std::vector<std::string>{"A%2581.TXT", "A%81.TXT", "C.PAK", "\u00E9t\u00E9.TXT"}));
  // The contents prove which entry got which name; the list of names alone would also pass with
  // the two swapped.
  EXPECT_EQ(read_file(dir / "A%2581.TXT"), "percent");
  EXPECT_EQ(read_file(dir / "A%81.TXT"), "byte");
}

TEST(NamesOption, ConvertedNamesAreWhatTheSelectionMatchesAndWhatTheLogShows) {
  // 0x5C is the second byte of the first character: with CP932 it is no separator.
  const Files files = {{"\x95\x5C\x8E\xA6\\\x83\x65.TXT", "jp"},
                       {"\xCF\xD0\xC8\xC2\xC5\xD2.TXT", "ru"}};
  ScratchDir dir;
  write_file(dir / "C.PAK", build_plain_container("IDPAK", files));
  const std::string japanese = "\u8868\u793A/\u30C6.TXT";
  const std::string russian = "\u041F\u0420\u0418\u0412\u0415\u0422.TXT";
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    // The log shows the separator as a backslash, while the pattern and the path on disk use a
    // slash.
    std::string console;
  } cases[] = {
      {{"--names=CP932", "--include=\u8868\u793A/*", "-O", "C.PAK"},
       "jp",
       "\r\n\u8868\u793A\\\u30C6.TXT"},
      {{"--names=CP1251", "--include=\u041F*", "-O", "C.PAK"}, "ru", "\r\n" + russian},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    Result r = run_kestrax(dir.path(), c.arguments);
    EXPECT_EQ(r.code, 0) << r.console;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.console.find(c.console), std::string::npos) << r.console;
  }
  // Without -O the file goes to disk, and this pattern, which names no directory, must still
  // select the one inside a directory.
  Result r = run_kestrax(dir.path(), {"--names=CP932", "--include=*.TXT", "C.PAK"});
  EXPECT_EQ(r.code, 0) << r.console;
  EXPECT_EQ(read_file(dir / japanese), "jp");
}

TEST(NamesOption, ViewAndTheListingsShowTheConvertedNameAndJsonKeepsTheStoredBytes) {
  const Files files = {{"\xE9T\xE9.TXT", "e"}, {"PLAIN.TXT", "p"}};
  ScratchDir dir;
  write_file(dir / "X.GRP", build_plain_container("GRP", files));

  // Without --names VIEW keeps its code page 850 bytes; with it, the UTF-8 name.
  Result bytes = run_kestrax(dir.path(), {"/VIEW", "X.GRP"});
  EXPECT_NE(bytes.out.find(" \x82T\x82.TXT\r\n"), std::string::npos) << bytes.out;
  Result view = run_kestrax(dir.path(), {"--names=CP1252", "/VIEW", "X.GRP"});
  EXPECT_EQ(view.code, 0);
  // Only the name may differ between the two views, so the expected text is the first output with
  // three bytes exchanged for the five of the UTF-8 name.
  std::string expected = bytes.out;
  expected.replace(expected.find("\x82T\x82"), 3, "\u00E9T\u00E9");
  EXPECT_EQ(view.out, expected);

  Result tsv = run_kestrax(dir.path(), {"--names=CP1252", "--list=tsv", "X.GRP"});
  // The offsets follow from the GRP layout: a 16-byte header and two 16-byte entries put the first
  // data at 48, and its single byte puts the second at 49.
  EXPECT_EQ(tsv.out, "\u00E9T\u00E9.TXT\t48\t1\t\tstored\nPLAIN.TXT\t49\t1\t\tstored\n");

  for (const char* names : {"--names=CP1252", "--names=CP437"}) {
    SCOPED_TRACE(names);
    Result json = run_kestrax(dir.path(), {names, "--list=json", "X.GRP"});
    ASSERT_EQ(json.code, 0) << json.console;
    nlohmann::json records = nlohmann::json::parse(json.out);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["name"],
              std::string(names).ends_with("1252") ? "\u00E9T\u00E9.TXT" : "\u0398T\u0398.TXT");
    // The same hex under both character sets, since it spells the stored bytes: 0xE9 is é in one
    // and Θ in the other. The plain ASCII name below gets no such field.
    EXPECT_EQ(records[0]["name_hex"], "e954e92e545854");
    EXPECT_EQ(records[1]["name"], "PLAIN.TXT");
    EXPECT_FALSE(records[1].contains("name_hex"));
  }
}

TEST(NamesOption, AnUnknownCharacterSetEndsTheRunBeforeAnythingIsRead) {
  ScratchDir dir;
  write_file(dir / "X.GRP", build_plain_container("GRP", {{"A.TXT", "a"}}));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--names=NO-SUCH-SET", "X.GRP"},
        std::vector<std::string>{"--list=json", "--names", "NO-SUCH-SET", "X.GRP"}}) {
    Result r = run_kestrax(dir.path(), arguments);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.console.find("NO-SUCH-SET: unknown character set"), std::string::npos) << r.console;
    // A.TXT must not appear: the container is left unextracted.
    EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{"X.GRP"});
  }
}

}  // namespace
}  // namespace kestrax::test
