// The seven writers of CREATE: exact container bytes, round trips through the matching
// reader, and the ways a creation can fail without touching anything that existed.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/e2e.h"

namespace kestrax::test {
namespace {

// Runs the program as a child in a scratch directory for each case and compares its exit code, its
// log and the bytes it leaves on disk with values built by hand. A test lays out sources in src/,
// runs the creation from inside that directory and then reads the container back, either raw or by
// running the matching reader in a second directory out/. The CD audio container is the special
// case: its directory is fixed, so track_names() and tomb3_directory() rebuild the expected bytes
// for those tests. No files are shared between cases, because a container that already exists
// makes a creation fail.
const std::string kHit = "Hit ESC to cancel\r\n";
// The 1 does not count the sources: a container made from two files ends its log with the same
// line.
const std::string kOneExtracted = "\r\n1 Files extracted.";

// The bytes of an AFIST2/C3 name field: zero-padded to 12 and XORed with 5B71C93E.
std::string scrambled(std::string_view name) {
  // The bytes of 5B71C93E from the lowest up, so character i meets byte i % 4. In X.BIN the X (58)
  // becomes 58 ^ 3E = 66.
  static const uint8_t kMask[4] = {0x3E, 0xC9, 0x71, 0x5B};
  std::string field(name);
  // Padding comes before the XOR, so unused bytes show the mask itself rather than zeros. A
  // 12-character name fills the field and leaves no terminator.
  field.resize(12, '\0');
  for (size_t i = 0; i < 12; ++i) field[i] = static_cast<char>(field[i] ^ kMask[i % 4]);
  return field;
}

// The track names of the CD audio container by slot; empty for slots without a track.
std::vector<std::string> track_names() {
  // Holds 80 names without gaps for slots that do have gaps: indexes 0 to 76 are slots 2 to 78,
  // and indexes 77 to 79 are slots 120 to 122. The loops below rely on this order, so an added or
  // removed line shifts every later name.
  static const char* kNamed[] = {
      "02_The_Puzzle_Element.wav",
      "03_No_Waiting_Around_pt-I.wav",
      "04_Something_Spooky_Is_In_That_Jungle.wav",
      "05_Lara's_Themes.wav",
      "06_The_Cavern_Sewers.wav",
      "07_Geordie_Bob.wav",
      "08_Tony (The Loon).wav",
      "09_No_Waiting_Around_pt-II.wav",
      "10_The_Greedy_Mob.wav",
      "11_A_Long_Way_Up.wav",
      "12_No_Waiting_Around_pt-III.wav",
      "13_There_Be_Butterflies_Here_pt-II.wav",
      "14_She's_Cool.wav",
      "15_Mind_The_Gap_pt-II.wav",
      "16_Around_The_Corner_pt-II.wav",
      "17_Around_The_Corner_pt-I.wav",
      "18_Kneel_And_Pray.wav",
      "19_Around_The_Corner_pt-IV.wav",
      "20_Around_The_Corner_pt-III.wav",
      "21_Seeing_Is_Believing_pt-I.wav",
      "22_Looky_What_We_Have_Here_pt-III.wav",
      "23_There_Be_Butterflies_Here_pt-IV.wav",
      "24_Stone_The_Crows_pt-X.wav",
      "25_There_Be_Butterflies_Here_pt-III.wav",
      "26_Meteorite_Cavern.wav",
      "27_Steady.wav",
      "28_Antarctica.wav",
      "29_Things.wav",
      "30_Anyone_There.wav",
      "31_Grotto.wav",
      "32_On_The_Beach.wav",
      "33_Gamma_Pals.wav",
      "34_In_The_Jungle.wav",
      "35_Piranha_Waters.wav",
      "36_The_Rapids.wav",
      "37_Supper_Time.wav",
      "38_Look_Out_pt-V.wav",
      "39_Looky_What_We_Have_Here_pt-I.wav",
      "40_Around_The_Corner_pt-V.wav",
      "41_Seeing_Is_Believing_pt-II.wav",
      "42_Stone_The_Crows_pt-IX.wav",
      "43_Look_Out_pt-VIII.wav",
      "44_Look_Out_pt-IV.wav",
      "45_Stone_The_Crows_pt-VII.wav",
      "46_Stone_The_Crows_pt-III.wav",
      "47_Stone_The_Crows_pt-VIII.wav",
      "48_Looky_What_We_Have_Here_pt-II.wav",
      "49_Stone_The_Crows_pt-IV.wav",
      "50_Stone_The_Crows_pt-VI.wav",
      "51_Look_Out_pt-III.wav",
      "52_Look_Out_pt-I.wav",
      "53_There_Be_Butterflies_Here_pt-I.wav",
      "54_Stone_The_Crows_pt-I.wav",
      "55_Stone_The_Crows_pt-V.wav",
      "56_Mind_The_Gap_pt-I.wav",
      "57_There_Be_Butterflies_Here_pt-V.wav",
      "58_Look_Out_pt-II.wav",
      "59_Look_Out_pt-VII.wav",
      "60_Stone_The_Crows_pt-II.wav",
      "61_Look_Out_pt-VI.wav",
      "62_Scotts-Hut_(German).wav",
      "63_Cavern-S_(German).wav",
      "64_Jungle-Camp_(German).wav",
      "65_Worship_Room_(German).wav",
      "66_Cavern_(Foreign).wav",
      "67_Rooftops_(German).wav",
      "68_Tree-Shack_(German).wav",
      "69_Temple-Exit_(Generic).wav",
      "70_Delivery-Truck_(German).wav",
      "71_Penthouse_(German).wav",
      "72_Ravine_(German).wav",
      "73_Old_Smokey.wav",
      "74_Under_Smokey.wav",
      "75_Refining_Plant.wav",
      "76_Rumble_Sub.wav",
      "77_Quake.wav",
      "78_Blank.wav",
      "120_In_The_Hut.wav",
      "121_And_So_On.wav",
      "122_secret.wav",
  };
  // Slots 0, 1, 79 to 81 and 123 to 129 are never assigned and keep the empty string, which the
  // tests take as "no track".
  std::vector<std::string> names(130);
  for (int i = 2; i <= 78; ++i) names[i] = kNamed[i - 2];
  // These slots have no title, only their number, as in 82.wav.
  for (int i = 82; i <= 119; ++i) names[i] = std::to_string(i) + ".wav";
  // Slot 120 reads index 77, the first entry after the 77 names of slots 2 to 78.
  for (int i = 120; i <= 122; ++i) names[i] = kNamed[77 + i - 120];
  return names;
}

struct Source {
  std::string name;
  std::string data;
};

// A fresh source directory src/ below a scratch directory, holding the files.
std::string make_sources(const ScratchDir& dir, const std::vector<Source>& files) {
  std::string src = dir / "src";
  // Writing a placeholder and removing it again leaves src/ in place even when the list of files
  // is empty, and the program needs that directory to run in.
  write_file(src + "/.keep-dir", "");
  std::filesystem::remove(src + "/.keep-dir");
  for (const Source& f : files) write_file(src + "/" + f.name, f.data);
  return src;
}

TEST(Writers, ExactContainerBytes) {
  std::string hello = "hello", ten(10, 't'), twenty = pattern(20);
  // The offsets follow from the sizes of header and entries. MORTYR has a header of 32 bytes and
  // entries of 32, so two files start at 32 + 2 * 32 = 96 and 96 + 10 = 106. AFIST2 has 16 bytes
  // of header, 16 for each file and 16 for a closing DRUX entry, which gives 48 for one file; the
  // closing entry holds the end of the data, 48 + 3 = 51.
  struct Case {
    std::string sw;
    std::vector<Source> files;
    // WARCR2 offsets point at the size in front of the data: 8 + 2 * 4 = 16, then 16 + 4 + 3 = 23.
    // DBTS entries take 88 bytes, so two files start at 4 + 2 * 88 = 180. DBTS puts a line end
    // after each file that its size leaves out, which moves the empty second file to 180 + 2 + 2 =
    // 184.
    std::string expected;
  } cases[] = {
      {"GRP",
       {{"a.txt", hello}, {"tiles000.art", ""}},
       Bytes()
           .str("ZephyrOrbits")
           .le32(2)
           .field("A.TXT", 12)
           .le32(5)
           .str("TILES000.ART")  // 12 characters, no terminator
           .le32(0)
           .str(hello)
           .data()},
      {"GRP",
       {{"EMPTY", ""}},
       Bytes().str("ZephyrOrbits").le32(1).field("EMPTY", 12).le32(0).data()},
      {"MORTYR",
       {{"a", ten}, {"abcdefgh.ijk", twenty}},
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
           .data()},
      {"MORTYR",
       {{"E", ""}},
       Bytes()
           .str("APUK")
           .le32(1)
           .zeros(24)
           .le32(0)
           .le32(64)
           .zeros(8)
           .field("E", 12)
           .zeros(4)
           .data()},
      {"AFIST2",
       {{"x.bin", "abc"}},
       Bytes()
           .str(std::string_view("RESOURCE1\r\n\x1A", 12))
           .le32(1)
           .str(scrambled("X.BIN"))
           .le32(48)
           .str("DRUXDRUXDRUX")
           .le32(51)
           .str("abc")
           .data()},
      // The C3 switch writes the same layout.
      {"C3",
       {{"abcdefgh.ijk", "1"}, {"b", "22"}},
       Bytes()
           .str(std::string_view("RESOURCE1\r\n\x1A", 12))
           .le32(2)
           .str(scrambled("ABCDEFGH.IJK"))
           .le32(64)
           .str(scrambled("B"))
           .le32(65)
           .str("DRUXDRUXDRUX")
           .le32(67)
           .str("122")
           .data()},
      {"WARCR2",
       {{"a", std::string(30, 'w')}},
       Bytes().le32(25).le16(1).le16(6000).le32(12).le32(30).str(std::string(30, 'w')).data()},
      // Several files: every entry starts with the file's size, back to back.
      {"WARCR2",
       {{"a", "abc"}, {"b", "defgh"}},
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
           .data()},
      {"DBTS",
       {{"a.txt", "hi"}, {"b", ""}},
       Bytes()
           .le32(2)
           .le32(180)
           .le32(2)
           .field("a.txt", 80)
           .le32(184)
           .le32(0)
           .field("b", 80)
           .str("hi\r\n\r\n")
           .data()},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::string src = make_sources(dir, c.files);
    // The container goes beside src/ and not into it, so the sources are the only files there.
    Result r = run_kestrax(src, {"-CREATE=../OUT", "/" + c.sw});
    SCOPED_TRACE(c.sw);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.ends_with(kOneExtracted)) << r.out;
    EXPECT_EQ(read_file(dir / "OUT"), c.expected);
  }
}

TEST(Writers, LogAndConsoleCarryDifferentThings) {
  // Given out of order on purpose of the check: L sorts before b by byte value, so the console
  // names the long file first. Neither is a track name, which is why TOMB3 names nothing.
  std::vector<Source> files = {{"b.txt", "bbb"}, {"Long Name.dat", "long"}};
  struct Case {
    // GRP logs one Adding for each source but puts the names on the console alone, shortened and
    // in upper case. DBTS shows them there unchanged.
    std::string sw, out, console;
  } cases[] = {
      {"GRP", kHit + "Searching files...  found \r\nWriting \r\nAdding\r\nAdding" + kOneExtracted,
       "2NEW.CON LONGNA~1.DAT B.TXT"},
      {"DBTS", kHit + "Searching files... " + kOneExtracted, "\r\nLong Name.dat b.txt "},
      {"TOMB3", kHit + kOneExtracted, ""},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::string src = make_sources(dir, files);
    Result r = run_kestrax(src, {"-CREATE=new.con", "/" + c.sw});
    EXPECT_EQ(r.code, 0) << c.sw;
    EXPECT_EQ(r.out, c.out) << c.sw;
    EXPECT_EQ(r.console, c.console) << c.sw;
    EXPECT_TRUE(exists(src + "/NEW.CON")) << "unquoted, the name is upper-cased";
  }
}

// The name each source file is extracted under after a round trip.
struct RoundTrip {
  // The two differ for C3, whose layout is the one the AFIST2 reader takes.
  std::string writer, reader;
  // Entry i belongs to source i, so a change in the order of the sources must be made here as
  // well.
  std::vector<std::string> names;  // in the byte order of the source names
};

TEST(Writers, RoundTripsThroughTheMatchingReader) {
  // In byte order of their names, which is the list order.
  const std::vector<Source> files = {
      {"EXACTLY8.123", pattern(8000, 3)},
      {"Long File Name.dat", pattern(8001, 4)},
      {"a.txt", "hello"},
      {"big.bin", pattern(70000, 5)},
      {"empty.bin", ""},
  };
  // Writers with 12-byte name fields store a short upper-case name, so Long File Name.dat returns
  // as LONGFI~1.DAT. WARCR2 stores no names and its reader numbers the files. DBTS has room for 80
  // characters and keeps both length and case.
  const RoundTrip trips[] = {
      {"GRP", "GRP", {"EXACTLY8.123", "LONGFI~1.DAT", "A.TXT", "BIG.BIN", "EMPTY.BIN"}},
      {"MORTYR", "MORTYR", {"EXACTLY8.123", "LONGFI~1.DAT", "A.TXT", "BIG.BIN", "EMPTY.BIN"}},
      {"AFIST2", "AFIST2", {"EXACTLY8.123", "LONGFI~1.DAT", "A.TXT", "BIG.BIN", "EMPTY.BIN"}},
      {"C3", "AFIST2", {"EXACTLY8.123", "LONGFI~1.DAT", "A.TXT", "BIG.BIN", "EMPTY.BIN"}},
      {"WARCR2",
       "WARCR2",
       {"FX000000.SMK", "FX000001.SMK", "FX000002.SMK", "FX000003.SMK", "FX000004.SMK"}},
      {"DBTS", "DBTS", {"EXACTLY8.123", "Long File Name.dat", "a.txt", "big.bin", "empty.bin"}},
  };
  for (const RoundTrip& t : trips) {
    SCOPED_TRACE(t.writer);
    ScratchDir dir;
    // The container is made among its own sources, which it must not take in.
    std::string src = make_sources(dir, files);
    Result made = run_kestrax(src, {"-CREATE=NEW.CON", "/" + t.writer});
    ASSERT_EQ(made.code, 0) << made.out;
    std::string out = dir / "out";
    // Makes out/ exist for the reader to run in. The file stays there, so it is added to the
    // expected list below.
    write_file(out + "/.keep", "");
    Result r = run_kestrax(out, {"/" + t.reader, "../src/NEW.CON"});
    EXPECT_EQ(r.code, 0) << r.out;
    std::vector<std::string> expected = t.names;
    expected.push_back(".keep");
    std::sort(expected.begin(), expected.end());
    // Comparing the whole list also catches a container that took itself in, since that would come
    // out as a sixth file.
    EXPECT_EQ(list_files(out), expected);
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(read_file(out + "/" + t.names[i]), files[i].data) << t.names[i];
    }
  }
}

TEST(Writers, FailuresLeaveEveryExistingFileAsItWas) {
  // The second file bears a track name so that TOMB3, which passes over a.bin, has data to write
  // when the disk fills up.
  const std::vector<Source> files = {{"a.bin", pattern(100000, 7)},
                                     {"02_The_Puzzle_Element.wav", pattern(100000, 8)}};
  struct Case {
    // Empty for TOMB3, which looks up its fixed names and logs no search.
    std::string sw, search;  // what the log shows before the container is created
  } cases[] = {
      {"GRP", "Searching files...  found "},    {"MORTYR", "Searching files...  found "},
      {"AFIST2", "Searching files...  found "}, {"WARCR2", "Searching files...  found "},
      {"DBTS", "Searching files... "},          {"TOMB3", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sw);
    ScratchDir dir;
    std::string src = make_sources(dir, files);
    write_file(src + "/OLD.CON", "precious");
    // An old, fixed time reveals a file that was rewritten with the same bytes, which comparing
    // the content would miss.
    set_modification_time(src + "/OLD.CON", 1000);
    // A container that exists is never replaced.
    Result r = run_kestrax(src, {"-CREATE=OLD.CON", "/" + c.sw});
    EXPECT_EQ(r.code, 4);
    // The message appears twice in the log, yet the summary counts one error.
    EXPECT_EQ(r.out, kHit + c.search +
                         " **ERROR** Can't create file  **ERROR** Can't create file "
                         "\r\n1 Error(s) occured.");
    EXPECT_EQ(read_file(src + "/OLD.CON"), "precious");
    EXPECT_EQ(modification_time(src + "/OLD.CON"), 1000);
    // A disk that fills up ends the run; the sources stay as they were.
    r = run_kestrax_limited(src, {"-CREATE=../FULL.CON", "/" + c.sw}, 64);
    EXPECT_EQ(r.code, 4);
    // The closing count still says 1 after this failure, so only the exit code and the error text
    // tell it from a success.
    EXPECT_TRUE(r.out.ends_with("**ERROR** No space on destination drive " + kOneExtracted))
        << r.out;
    EXPECT_EQ(read_file(src + "/a.bin"), files[0].data);
    EXPECT_EQ(read_file(src + "/02_The_Puzzle_Element.wav"), files[1].data);
    EXPECT_EQ(read_file(src + "/OLD.CON"), "precious");
    // The two sources and OLD.CON; anything more would be a leftover of one of the failed runs.
    EXPECT_EQ(list_files(src).size(), 3u);
  }
}

TEST(Writers, ContainersThatCannotBeAddressedAreNotMade) {
  // In the cases with two files each size fits 32 bits and only the sum does not. For GRP the data
  // alone makes 2^32. For AFIST2 it makes 2^32 - 40, and the 64 bytes before the data carry the
  // end offset to 2^32 + 24. For DBTS it makes 2^32 - 100, which the 180 bytes of header and
  // directory push over the limit.
  struct Case {
    std::string sw;
    std::vector<std::pair<std::string, uint64_t>> sizes;
    // Shows how far the run came: GRP refuses a single oversized file before it logs "found", but
    // a sum that is too large only after it.
    std::string out;
  } cases[] = {
      // One file too large for a 32-bit size field.
      {"GRP", {{"HUGE", 1ull << 32}}, "Searching files...  **ERROR** Can't create file "},
      {"DBTS", {{"HUGE", 1ull << 32}}, "Searching files...  **ERROR** Can't create file "},
      // Files whose data together would pass the last 32-bit offset.
      {"GRP",
       {{"A", 3ull << 30}, {"B", 1ull << 30}},
       "Searching files...  found  **ERROR** Can't create file "},
      {"AFIST2",
       {{"A", 3ull << 30}, {"B", (1ull << 30) - 40}},
       "Searching files...  found  **ERROR** Can't create file "},
      {"DBTS",
       {{"A", 3ull << 30}, {"B", (1ull << 30) - 100}},
       "Searching files...  **ERROR** Can't create file "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sw);
    ScratchDir dir;
    std::string src = dir / "src";
    for (const auto& [name, size] : c.sizes) {
      // resize_file needs an existing file, so an empty one is made first. Going through
      // make_sources would mean holding gigabytes in a string.
      write_file(src + "/" + name, "");
      std::filesystem::resize_file(src + "/" + name, size);  // sparse: takes no room
    }
    Result r = run_kestrax(src, {"-CREATE=../NEW.CON", "/" + c.sw});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, kHit + c.out);
    EXPECT_FALSE(exists(dir / "NEW.CON"));
  }
}

TEST(Writers, AtdNamesMustFitTheirField) {
  ScratchDir dir;
  // Exactly the width of the name field, which leaves no room for a terminator; the reader must
  // stop at 80 by itself.
  std::string fits(80, 'n');
  std::string src = make_sources(dir, {{fits, "80"}});
  ASSERT_EQ(run_kestrax(src, {"-CREATE=../NEW.ATD", "/DBTS"}).code, 0);
  std::string out = dir / "out";
  write_file(out + "/.keep", "");
  EXPECT_EQ(run_kestrax(out, {"/DBTS", "../NEW.ATD"}).code, 0);
  EXPECT_EQ(read_file(out + "/" + fits), "80");

  // Joins the valid file in the same directory: one name that is too long stops the whole
  // container, and it is neither cut short nor skipped.
  write_file(src + "/" + std::string(81, 'm'), "81");
  Result r = run_kestrax(src, {"-CREATE=../TOOLONG.ATD", "/DBTS"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, kHit + "Searching files...  **ERROR** Can't create file ");
  EXPECT_FALSE(exists(dir / "TOOLONG.ATD"));
}

// The directory of a CD audio container in which the named slots hold the given tracks.
std::string tomb3_directory(const std::vector<std::string>& names,
                            const std::vector<std::pair<int, std::string>>& tracks) {
  Bytes b;
  // The data starts behind the directory: 130 entries of 260 + 4 + 4 bytes make 34840.
  uint32_t data = 34840;
  for (int i = 0; i < 130; ++i) {
    // A slot without data keeps zero for both numbers, not the current data position.
    uint32_t size = 0, offset = 0;
    // Offsets are given out in slot order, whatever the order of tracks, so callers must append
    // the data in slot order too. With 1000 bytes in slot 2 and 5 in slot 121 the offsets are
    // 34840 and 35840. A slot may be listed only once, or its size would be added twice.
    for (const auto& [slot, bytes] : tracks) {
      if (slot != i) continue;
      size = static_cast<uint32_t>(bytes.size());
      offset = data;
      data += size;
    }
    // The name is written for slots without data as well, so a missing track is still named in the
    // directory.
    b.field(names[i], 260).le32(size).le32(offset);
  }
  return b.data();
}

TEST(Writers, Tomb3StoresTheTracksOfItsTable) {
  const std::vector<std::string> names = track_names();
  // 77 titled slots, 38 numbered ones and 3 more titles make 118. This guards the table itself
  // before other checks build on it.
  ASSERT_EQ(std::count_if(names.begin(), names.end(), [](auto& n) { return !n.empty(); }), 118);
  ScratchDir dir;
  // Track files are found whatever the case of their names; other files are not taken.
  std::string src = make_sources(dir, {{"02_the_puzzle_element.WAV", pattern(1000, 9)},
                                       {"121_And_So_On.wav", "so on"},
                                       {"other.wav", "not a track"}});
  Result r = run_kestrax(src, {"-CREATE=../CDAUDIO.WAD", "/TOMB3"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kHit + kOneExtracted);
  std::string wad = read_file(dir / "CDAUDIO.WAD");
  // The directory holds the spelling of the table, not that of the file found on disk.
  EXPECT_EQ(wad, tomb3_directory(names, {{2, pattern(1000, 9)}, {121, "so on"}}) +
                     pattern(1000, 9) + "so on");

  // Read back: the missing tracks come out as empty files under their names.
  std::string out = dir / "out";
  write_file(out + "/.keep", "");
  r = run_kestrax(out, {"/TOMB3", "../CDAUDIO.WAD"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.out.ends_with("\r\n118 Files extracted.")) << r.out;
  for (int i = 0; i < 130; ++i) {
    if (names[i].empty()) continue;
    std::string expected = i == 2 ? pattern(1000, 9) : i == 121 ? "so on" : "";
    EXPECT_EQ(read_file(out + "/" + names[i]), expected) << names[i];
  }
  // The 118 named slots and .keep; neither an unnamed slot nor other.wav has produced a file.
  EXPECT_EQ(list_files(out).size(), 119u);
}

TEST(Writers, Tomb3NeverReadsTheContainerOrFailsQuietly) {
  const std::vector<std::string> names = track_names();
  // Named like a track (matched ignoring case), the container itself stays an empty slot.
  {
    ScratchDir dir;
    std::string src = make_sources(dir, {});
    // The name is upper-cased to 77_QUAKE.WAV, which matches slot 77 when case is ignored, and the
    // container lies in the directory that is searched.
    Result r = run_kestrax(src, {"-CREATE=77_quake.wav", "/TOMB3"});
    EXPECT_EQ(r.code, 0);
    // No sources exist, so the result is the bare directory of 34840 bytes. Had the container been
    // taken as its own track, slot 77 would show a size.
    EXPECT_EQ(read_file(src + "/77_QUAKE.WAV"), tomb3_directory(names, {}));
  }
  // A directory named like a track is no track file: its slot stays empty, quietly.
  {
    ScratchDir dir;
    std::string src = make_sources(dir, {{"03_No_Waiting_Around_pt-I.wav", "three"}});
    std::filesystem::create_directory(src + "/04_Something_Spooky_Is_In_That_Jungle.wav");
    Result r = run_kestrax(src, {"-CREATE=../CDAUDIO.WAD", "/TOMB3"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kHit + kOneExtracted);
    // Slot 3 alone has data, starting at 34840; slot 4 keeps its name with size and offset zero.
    EXPECT_EQ(read_file(dir / "CDAUDIO.WAD"), tomb3_directory(names, {{3, "three"}}) + "three");
  }
}

}  // namespace
}  // namespace kestrax::test
