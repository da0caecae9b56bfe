// Readers of the AFIST2, C3, DBTS, SYSSHOCK, WARCR2 and TOMB3 containers on containers
// built here: forced, detected, checked, and on containers that are not theirs.
#include <gtest/gtest.h>

#include "support/e2e.h"

namespace kestrax::test {
namespace {

// Builds small containers byte by byte in memory, writes each to a scratch directory, runs the
// program on it and compares the exit code, the console text and the files left behind. One
// parameterized test goes through a table of cases, and two separate tests cover output files that
// already exist. Except in tomb3, the builders' offsets are written out as numbers, so changing a
// field's length means recalculating the offsets behind it. The constants are initialized in the
// order they stand here, so those the table uses must stay above it.
const std::string kHit = "Hit ESC to cancel\r\n";
const std::string kNotRecognized = kHit + "**ERROR** File format not recognized ";
// This is the whole output of a run that fails before its first file is logged. Later failures
// have the file names in front and a summary line behind, so those cases spell their text out.
const std::string kPrematureEnd = kHit + "\r\n**ERROR** Premature end of file ";
const std::string kResource1("RESOURCE1\r\n\x1A", 12);

// The field is filled with zeros to 12 bytes before the XOR, so the padding is masked too and
// appears as mask bytes, not zeros. XOR with the same mask restores the name. A name of 12
// characters, such as ABCDEFGH.IJK, leaves no room for a NUL.
std::string scrambled(std::string_view name) {
  static const uint8_t kMask[4] = {0x3E, 0xC9, 0x71, 0x5B};
  std::string field(name);
  field.resize(12, '\0');
  for (size_t i = 0; i < 12; ++i) field[i] = static_cast<char>(field[i] ^ kMask[i % 4]);
  return field;
}

// The header takes 16 bytes and three records of 16 follow, so the data starts at 64. No sizes are
// stored: each is the next record's offset minus its own, 69 - 64 = 5 for the first and 69 - 69 =
// 0 for B.DAT. The count of 2 leaves out the closing record, which only supplies the last end and
// whose name is not scrambled.
std::string afist2() {
  return Bytes()
      .str(kResource1)
      .le32(2)
      .str(scrambled("ABCDEFGH.IJK"))
      .le32(64)
      .str(scrambled("B.DAT"))
      .le32(69)
      .str("closing_name")
      .le32(69)
      .str("first")
      .data();
}

// Entries take 20 bytes here, as they store a size, so the data area starts at 16 + 2 * 20 = 56.
// Each offset points at 20 bytes that precede the file and are not part of its size: "one" lies at
// 56 + 20 = 76, and the next offset is 76 + 3 = 79.
std::string c3() {
  return Bytes()
      .str("RESOURCE2xxx")
      .le32(2)
      .str(scrambled("ONE.BIN"))
      .le32(56)
      .le32(3)
      .str(scrambled("TWO.BIN"))
      .le32(79)
      .le32(4)
      .str(pattern(20))
      .str("one")
      .str(pattern(20))
      .str("twoo")
      .data();
}

// Two entries of offset, size and an 80-byte name end at 4 + 2 * 88 = 180, where "hi" starts. The
// container has to end in CR LF to be recognized, which is why these bytes close it; the second
// file is empty and points among them.
std::string dbts() {
  return Bytes()
      .le32(2)
      .le32(180)
      .le32(2)
      .field("dir/a.txt", 80)
      .le32(184)
      .le32(0)
      .field("b", 80)
      .str("hi\r\n\r\n")
      .data();
}

// Resources of 10, 65538 and 3 bytes; each starts on a multiple of 4.
std::string sysshock(std::string_view signature = "LG Res File v2\r\n") {
  Bytes b;
  // The padding depends on the signature's length, so the directory's position stays at byte 124
  // even when a case passes a shorter signature. The data starts at 128 and takes 12 + 65540 + 4
  // bytes with its padding, which puts the directory at 65684.
  b.str(signature).zeros(124 - signature.size()).le32(65684);
  b.str(pattern(10, 1)).zeros(2).str(pattern(65538, 2)).zeros(2).str("abc").zeros(1);
  b.le16(3).le32(128);
  for (auto [number, size] : {std::pair{0x1A2Bu, 10u}, {0x0FA0u, 65538u}, {0x0001u, 3u}}) {
    // Sizes are stored in three bytes, low byte first. 65538 is 0x010002 and gives 02 00 01, so a
    // reader that took only two bytes would see 2.
    b.le16(number).zeros(4).u8(size).u8(size >> 8).u8(size >> 16).zeros(1);
  }
  return b.data();
}

// The offset table ends at 8 + 3 * 4 = 20. Each offset points at a dword that is not extracted, so
// a file's size is the distance to the next offset less 4: 120 - 20 - 4 = 96. The last one reaches
// to the container's end: 400 - 220 - 4 = 176. The type decides the extension, WAV for 2000 and
// DAT for 1000.
std::string warcr2(uint32_t type) {
  return Bytes()
      .le32(25)
      .le16(3)
      .le16(type)
      .le32(20)
      .le32(120)
      .le32(220)
      .le32(0xDEADBEEF)
      .str(pattern(96, 1))
      .le32(0xDEADBEEF)
      .str(pattern(96, 2))
      .le32(0xDEADBEEF)
      .str(pattern(176, 3))
      .data();
}

// The slot is a position in the directory counted from 0. A track whose slot is not below the
// number of slots is left out, and of two with the same slot only the first is stored.
struct Track {
  int slot;
  std::string name, data;
};
// A CD audio container of the given number of slots with these tracks.
std::string tomb3(const std::vector<Track>& tracks, int slots = 130) {
  Bytes b;
  std::string data;
  for (int i = 0; i < slots; ++i) {
    auto t =
        std::find_if(tracks.begin(), tracks.end(), [&](const Track& x) { return x.slot == i; });
    // An unused slot still takes its full 268 bytes, since a track's place in the directory is its
    // slot number times 268.
    if (t == tracks.end()) {
      b.zeros(268);
      continue;
    }
    b.field(t->name, 260).le32(static_cast<uint32_t>(t->data.size()));
    // Data offsets count from the container's start, behind all the slots. This must be worked out
    // before the track's data is appended, or it would point at the track's end.
    b.le32(static_cast<uint32_t>(slots * 268 + data.size()));
    data += t->data;
  }
  return b.str(data).data();
}

struct Stored {
  std::string path, data;
};

// One run of the program with everything it should produce. An empty file list means that nothing
// may be extracted. The label becomes part of the test's name, so it must be unique and consist of
// letters and digits.
struct ReadCase {
  std::string label;
  std::string container;
  std::vector<std::string> args;  // the container name is added
  int code;
  std::string out;
  std::vector<Stored> files;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadCase. It keeps failure messages down to the label instead of a dump of the container.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.label;
}

class Readers : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Readers, ExtractAsStored) {
  const ReadCase& c = GetParam();
  ScratchDir dir;
  write_file(dir / "C.DAT", c.container);
  std::string out = dir / "out";
  // The marker file gives the run a separate directory to work in, so the container is not among
  // the files listed afterwards. It is also why every expected list begins with .keep.
  write_file(out + "/.keep", "");
  std::vector<std::string> args = c.args;
  // The container was written as C.DAT, so the lower-case argument also relies on the name being
  // found regardless of case.
  args.push_back("../c.dat");
  Result r = run_kestrax(out, args);
  EXPECT_EQ(r.code, c.code);
  EXPECT_EQ(r.out, c.out);
  std::vector<std::string> expected = {".keep"};
  for (const Stored& s : c.files) expected.push_back(s.path);
  std::sort(expected.begin(), expected.end());
  // Comparing the complete sorted list also catches files that should not have been made, which
  // reading back the expected ones would miss.
  EXPECT_EQ(list_files(out), expected);
  for (const Stored& s : c.files) EXPECT_EQ(read_file(out + "/" + s.path), s.data) << s.path;
}

const std::string kAfist2Out = kHit + "\r\nABCDEFGH.IJK\r\nB.DAT\r\n2 Files extracted.";
const std::vector<Stored> kAfist2Files = {{"ABCDEFGH.IJK", "first"}, {"B.DAT", ""}};
const std::string kC3Out = kHit + "\r\nONE.BIN\r\nTWO.BIN\r\n2 Files extracted.";
const std::vector<Stored> kC3Files = {{"ONE.BIN", "one"}, {"TWO.BIN", "twoo"}};
// Names are the resource number in eight hexadecimal digits, and they come in directory order, not
// sorted by number.
const std::string kSysshockOut =
    kHit + "\r\nD0001A2B.DAT\r\nD0000FA0.DAT\r\nD0000001.DAT\r\n3 Files extracted.";
const std::vector<Stored> kSysshockFiles = {
    {"D0001A2B.DAT", pattern(10, 1)}, {"D0000FA0.DAT", pattern(65538, 2)}, {"D0000001.DAT", "abc"}};
const std::string kWarcr2Out =
    kHit + "\r\nFX000000.WAV\r\nFX000001.WAV\r\nFX000002.WAV\r\n3 Files extracted.";
const std::vector<Stored> kWarcr2Files = {{"FX000000.WAV", pattern(96, 1)},
                                          {"FX000001.WAV", pattern(96, 2)},
                                          {"FX000002.WAV", pattern(176, 3)}};

// Changes one byte of a finished container; the position must lie inside it. In afist2, byte 44 is
// the low byte of the second offset: 69 becomes 60, so the first size is 60 - 64 and wraps. In
// warcr2, byte 12 turns the second offset from 120 into 22, and 22 - 20 - 4 wraps likewise.
std::string with_byte(std::string s, size_t at, char value) {
  s[at] = value;
  return s;
}

// Exit code 3 goes with a container that is not recognized, 4 with one that is accepted but ends
// too early. A file that was begun stays on disk and is counted even when its copy runs into the
// end. For TOMB3, slots 2 and 10 leave seven empty ones between them, which ends the walk before
// TEN.WAV, while gaps of three and two do not.
const ReadCase kCases[] = {
    {"Afist2Forced", afist2(), {"/AFIST2"}, 0, kAfist2Out, kAfist2Files},
    {"Afist2Detected", afist2(), {}, 0, kAfist2Out, kAfist2Files},
    {"Afist2Check", afist2(), {"/check"}, 0, kHit + "AFIST2\t AC Armored Fist 2, RES-files", {}},
    {"Afist2OnC3", c3(), {"/AFIST2"}, 3, kNotRecognized, {}},
    {"Afist2ShortHeader", kResource1 + "\x01", {"/AFIST2"}, 3, kNotRecognized, {}},
    // A next offset below this one wraps the size: the copy runs to the end of the container.
    {"Afist2OffsetsGoingBack",
     with_byte(afist2(), 44, 60),
     {"/AFIST2"},
     4,
     kHit + "\r\nABCDEFGH.IJK\r\n**ERROR** Premature end of file \r\n1 Files extracted.",
     {{"ABCDEFGH.IJK", with_byte(afist2(), 44, 60).substr(64)}}},
    {"Afist2DirectoryCutShort", afist2().substr(0, 40), {"/AFIST2"}, 4, kPrematureEnd, {}},
    {"C3Forced", c3(), {"/C3"}, 0, kC3Out, kC3Files},
    {"C3Detected", c3(), {}, 0, kC3Out, kC3Files},
    {"C3Check", c3(), {"/check"}, 0, kHit + "C3\t AC Comanche 3, RES-files (s. a. AFIST2)", {}},
    {"C3OnResource1", afist2(), {"/C3"}, 3, kNotRecognized, {}},
    {"C3ShorterThanItsProbe", c3().substr(0, 35), {"/C3"}, 3, kNotRecognized, {}},
    {"DbtsForced",
     dbts(),
     {"/DBTS"},
     0,
     kHit + "\r\ndir\\a.txt\r\nb\r\n2 Files extracted.",
     {{"dir/a.txt", "hi"}, {"b", ""}}},
    {"DbtsIsNotDetected", dbts(), {}, 3, kNotRecognized, {}},
    {"DbtsTextEndingInCrLf", "hello\r\n", {"/DBTS"}, 4, kPrematureEnd, {}},
    {"DbtsWithoutCrLf", dbts() + "x", {"/DBTS"}, 3, kNotRecognized, {}},
    {"DbtsOneByte", "\n", {"/DBTS"}, 3, kNotRecognized, {}},
    {"SysshockForced", sysshock(), {"/SYSSHOCK"}, 0, kSysshockOut, kSysshockFiles},
    {"SysshockDetected", sysshock(), {}, 0, kSysshockOut, kSysshockFiles},
    {"SysshockCheck", sysshock(), {"/check"}, 0, kHit + "SYSSHOCK A- SystemShock 1, RES-files", {}},
    {"SysshockSignatureWithLfOnly",
     sysshock("LG Res File v2\n"),
     {"/SYSSHOCK"},
     3,
     kNotRecognized,
     {}},
    {"SysshockDirectoryPastTheEnd",
     sysshock().substr(0, 65690),
     {"/SYSSHOCK"},
     4,
     kPrematureEnd,
     {}},
    {"Warcr2Forced", warcr2(2000), {"/WARCR2"}, 0, kWarcr2Out, kWarcr2Files},
    {"Warcr2Detected", warcr2(2000), {}, 0, kWarcr2Out, kWarcr2Files},
    {"Warcr2Check",
     warcr2(2000),
     {"/check"},
     0,
     kHit + "WARCR2\t AC Warcraft II (incl. expansion-CD)",
     {}},
    {"Warcr2Type1000",
     warcr2(1000),
     {"/WARCR2"},
     0,
     kHit + "\r\nFX000000.DAT\r\nFX000001.DAT\r\nFX000002.DAT\r\n3 Files extracted.",
     {{"FX000000.DAT", pattern(96, 1)},
      {"FX000001.DAT", pattern(96, 2)},
      {"FX000002.DAT", pattern(176, 3)}}},
    {"Warcr2Type7000", warcr2(7000), {"/WARCR2"}, 3, kNotRecognized, {}},
    {"Warcr2Type1500", warcr2(1500), {"/WARCR2"}, 3, kNotRecognized, {}},
    {"Warcr2EntryShorterThanItsHead",
     with_byte(warcr2(2000), 12, 22),
     {"/WARCR2"},
     4,
     kHit + "\r\nFX000000.WAV\r\n**ERROR** Premature end of file \r\n1 Files extracted.",
     {{"FX000000.WAV", with_byte(warcr2(2000), 12, 22).substr(24)}}},
    // The last entry's offset is read together with the dword behind it, which a container
    // that ends with its offset table lacks.
    {"Warcr2TableEndsTheContainer",
     Bytes().le32(25).le16(1).le16(1000).le32(0).data(),
     {"/WARCR2"},
     4,
     kPrematureEnd,
     {}},
    {"Warcr2LastEntryPastTheEnd",
     warcr2(2000).substr(0, 222),
     {"/WARCR2"},
     4,
     kHit + "\r\nFX000000.WAV\r\nFX000001.WAV\r\nFX000002.WAV\r\n**ERROR** Premature end of file "
            "\r\n3 Files extracted.",
     {{"FX000000.WAV", pattern(96, 1)}, {"FX000001.WAV", pattern(96, 2)}, {"FX000002.WAV", ""}}},
    {"Tomb3SevenEmptySlotsEndTheWalk",
     tomb3({{2, "TWO.WAV", "two"}, {10, "TEN.WAV", "ten"}}),
     {"/TOMB3"},
     0,
     kHit + "\r\nTWO.WAV\r\n1 Files extracted.",
     {{"TWO.WAV", "two"}}},
    {"Tomb3ShorterGapsDoNot",
     tomb3({{2, "TWO.WAV", "two"}, {6, "SIX.WAV", ""}, {9, "sub/NINE.WAV", "nine"}}),
     {"/TOMB3"},
     0,
     kHit + "\r\nTWO.WAV\r\nSIX.WAV\r\nsub\\NINE.WAV\r\n3 Files extracted.",
     {{"TWO.WAV", "two"}, {"SIX.WAV", ""}, {"sub/NINE.WAV", "nine"}}},
    {"Tomb3IsNotDetected", tomb3({{2, "TWO.WAV", "two"}}), {}, 3, kNotRecognized, {}},
    {"Tomb3NonZeroFirstSlots",
     with_byte(tomb3({{2, "TWO.WAV", "two"}}), 100, 1),
     {"/TOMB3"},
     3,
     kNotRecognized,
     {}},
    {"Tomb3ShorterThanTwoSlots", std::string(535, '\0'), {"/TOMB3"}, 4, kPrematureEnd, {}},
    // Without a used slot the walk only ends after 256 empty slots, past this directory.
    {"Tomb3AllSlotsEmpty", tomb3({}), {"/TOMB3"}, 4, kPrematureEnd, {}},
};

INSTANTIATE_TEST_SUITE_P(All, Readers, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.label; });

// An existing file is neither overwritten nor fatal here: the error is logged behind its name, the
// next resource is still extracted, and only the exit code and the error count show the failure.
TEST(ReaderRules, SysshockSkipsAResourceThatCannotBeCreated) {
  ScratchDir dir;
  write_file(dir / "C.RES", sysshock());
  write_file(dir / "D0000FA0.DAT", "mine");
  Result r = run_kestrax(dir.path(), {"C.RES"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, kHit +
                       "\r\nD0001A2B.DAT\r\nD0000FA0.DAT **ERROR** Can't create file "
                       "\r\nD0000001.DAT\r\n2 Files extracted.\r\n1 Error(s) occured.");
  EXPECT_EQ(read_file(dir / "D0000FA0.DAT"), "mine");
  EXPECT_EQ(read_file(dir / "D0000001.DAT"), "abc");
}

// Unlike SYSSHOCK, this reader gives up at the first file it can't create, so the third entry is
// never written. The message is expected twice, yet the summary counts one error.
TEST(ReaderRules, Warcr2EndsWhenANumberedFileCannotBeCreated) {
  ScratchDir dir;
  write_file(dir / "C.WAR", warcr2(2000));
  write_file(dir / "FX000001.WAV", "mine");
  Result r = run_kestrax(dir.path(), {"C.WAR"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, kHit +
                       "\r\nFX000000.WAV\r\nFX000001.WAV **ERROR** Can't create file  **ERROR** "
                       "Can't create file \r\n1 Files extracted.\r\n1 Error(s) occured.");
  EXPECT_EQ(read_file(dir / "FX000001.WAV"), "mine");
  EXPECT_FALSE(exists(dir / "FX000002.WAV"));
}

}  // namespace
}  // namespace kestrax::test
