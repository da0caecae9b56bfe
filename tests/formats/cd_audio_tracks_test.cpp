// The TOMB3 reader and writer of the CD audio track container.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/e2e.h"
#include "support/family.h"
#include "support/messages.h"
#include "support/writers.h"

namespace kestrax::test {
namespace {

// Builds TOMB3 containers in memory, runs the program on them and compares exit codes, logs and
// files made; the creation tests go the other way and compare the written container byte for byte.
// A container is a directory of 268-byte slots, each a 260-byte name, a 32-bit size and a 32-bit
// offset, with the track data behind it. Two builders model it: tomb3 leaves a slot without a
// track all zero, as the reading tests need, while tomb3_directory keeps the name of such a slot,
// as the writer does. The table from track_names supplies the names expected of the writer, and
// the shared suites take the format and writer rows.
struct Track {
  int slot;
  std::string name, data;
};
// A CD audio container of the given number of slots with these tracks.
std::string tomb3(const std::vector<Track>& tracks, int slots = 130) {
  Bytes b;
  std::string data;
  for (int i = 0; i < slots; ++i) {
    // Tracks are looked up by slot, so their order in the list does not matter; of two tracks with
    // one slot, the first is taken.
    auto t =
        std::find_if(tracks.begin(), tracks.end(), [&](const Track& x) { return x.slot == i; });
    if (t == tracks.end()) {
      b.zeros(268);
      continue;
    }
    b.field(t->name, 260).le32(static_cast<uint32_t>(t->data.size()));
    // Offsets count from the start of the container and must be taken before this track's data is
    // appended. With 130 slots the data begins at 130 * 268 = 34840, so a 3-byte track there puts
    // the next used slot's data at 34843. A track without data still gets its name and an offset.
    b.le32(static_cast<uint32_t>(slots * 268 + data.size()));
    data += t->data;
  }
  return b.str(data).data();
}

// The files in the slots from 2 on, the first two being always empty.
std::string tomb3_of(const Files& files) {
  std::vector<Track> tracks;
  // At most 128 files fit the default 130 slots; tomb3 never looks at a slot beyond them, so
  // further files would be dropped silently.
  for (size_t i = 0; i < files.size(); ++i) {
    tracks.push_back({static_cast<int>(i + 2), files[i].name, files[i].data});
  }
  return tomb3(tracks);
}

// The cuts follow from the slot size: 535 is one byte short of the two empty slots (2 * 268 =
// 536), and 536 + 268 + 10 ends ten bytes into slot 3, after the whole record of slot 2 but before
// any data. The last cut takes two bytes off "four", behind two complete files.
const std::vector<FormatRow> kRows = {
    {.label = "TOMB3",
     .sw = "TOMB3",
     .automatic = false,
     .list_line = "TOMB3\t -C Tomb Raider 3, CDAUDIO.WAD",
     .build = tomb3_of,
     .files = {{"TWO.WAV", pattern(9000, 1)}, {"sub/THREE.WAV", ""}, {"FOUR.WAV", "four"}},
     .signature_at = 100,
     .cuts = {{.label = "inside the two empty slots", .keep = 535},
              {.label = "behind the first used slot", .keep = 536 + 268 + 10, .partial = true},
              {.label = "inside the last track", .keep = -2, .whole = 2, .partial = true}},
     .skip = {{Check::kEmpty,
               "without a used slot the walk ends only after 256 empty slots, past the "
               "directory; see AllSlotsEmpty"}}},
};

INSTANTIATE_TEST_SUITE_P(CdAudioTracks, FormatChecks, ::testing::ValuesIn(kRows), row_name);

TEST(CdAudioTracks, SevenEmptySlotsEndTheWalkShorterGapsDoNot) {
  // Slots 3 to 9 are the seven empty ones, so slot 10 is never reached although its record and
  // data are valid.
  Ran seven = run_on(tomb3({{2, "TWO.WAV", "two"}, {10, "TEN.WAV", "ten"}}), {"/TOMB3"});
  EXPECT_EQ(seven.result.code, 0);
  EXPECT_EQ(seven.result.out, extraction_log({{"TWO.WAV", "two"}}));
  expect_made(seven.files, {{"TWO.WAV", "two"}});

  // SIX.WAV has a name but no data. Slots 3 to 5 and 7 to 8 are gaps of three and two; a walk that
  // took size 0 for an empty slot would see six in a row, 3 to 8, still one short of the end.
  Ran six = run_on(tomb3({{2, "TWO.WAV", "two"}, {6, "SIX.WAV", ""}, {9, "sub/NINE.WAV", "nine"}}),
                   {"/TOMB3"});
  const Files all = {{"TWO.WAV", "two"}, {"SIX.WAV", ""}, {"sub/NINE.WAV", "nine"}};
  EXPECT_EQ(six.result.code, 0);
  EXPECT_EQ(six.result.out, extraction_log(all));
  expect_made(six.files, on_disk(all));
}

TEST(CdAudioTracks, AllSlotsEmpty) {
  // Without a used slot the walk only ends after 256 empty slots, past this directory.
  Ran ran = run_on(tomb3({}), {"/TOMB3"});
  // 256 slots would take 68608 bytes, but this container has only the 34840 of its directory, so
  // the walk runs off the end and the run fails.
  EXPECT_EQ(ran.result.code, 4);
  EXPECT_EQ(ran.result.out, kHit + kPrematureEnd);
}

// ---- the writer ----

const WriterRow kWriters[] = {
    {.label = "TOMB3",
     .sw = "TOMB3",
     .reader = "TOMB3",
     .search = "",
     .skip = {{WriterCheck::kRoundTrip,
               "stores only the files its track table names; see StoresTheTracksOfItsTable"}}},
};

INSTANTIATE_TEST_SUITE_P(CdAudioTracks, WriterChecks, ::testing::ValuesIn(kWriters), writer_name);

TEST(CdAudioTracks, WriterPrintsNothingOfItsOwn) {
  expect_create_log("TOMB3", kHit + summary(1), "");
}

// The track names of the CD audio container by slot; empty for slots without a track.
std::vector<std::string> track_names() {
  // Position decides the slot, not the number in the name: the first 77 entries belong to slots 2
  // to 78, the last three to slots 120 to 122. An entry added or removed in between shifts all
  // that follow.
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
  // Slots 0, 1, 79 to 81 and 123 to 129 stay empty, which leaves 77 + 38 + 3 = 118 names.
  std::vector<std::string> names(130);
  for (int i = 2; i <= 78; ++i) names[i] = kNamed[i - 2];
  for (int i = 82; i <= 119; ++i) names[i] = std::to_string(i) + ".wav";
  // Index 77 is the first entry behind those of slots 2 to 78, so slot 120 takes entry 77 and slot
  // 122 entry 79.
  for (int i = 120; i <= 122; ++i) names[i] = kNamed[77 + i - 120];
  return names;
}

// The directory of a CD audio container in which the named slots hold the given tracks.
std::string tomb3_directory(const std::vector<std::string>& names,
                            const std::vector<std::pair<int, std::string>>& tracks) {
  Bytes b;
  // The data begins right behind the directory, 130 * 268 bytes.
  uint32_t data = 34840;
  for (int i = 0; i < 130; ++i) {
    uint32_t size = 0, offset = 0;
    // Offsets are handed out in slot order, whatever the order of the tracks, so callers must
    // append the data in slot order too. A 1000-byte track in slot 2 lies at 34840, and the next
    // one, in slot 121, at 35840.
    for (const auto& [slot, bytes] : tracks) {
      if (slot != i) continue;
      size = static_cast<uint32_t>(bytes.size());
      offset = data;
      data += size;
    }
    // A named slot without a track keeps its name with size and offset 0. The names must cover all
    // 130 slots.
    b.field(names[i], 260).le32(size).le32(offset);
  }
  return b.data();
}

TEST(CdAudioTracks, Tomb3StoresTheTracksOfItsTable) {
  const std::vector<std::string> names = track_names();
  // Guards the table itself, since the counts of 118 further down depend on it.
  ASSERT_EQ(std::count_if(names.begin(), names.end(), [](auto& n) { return !n.empty(); }), 118);
  ScratchDir dir;
  // Track files are found whatever the case of their names; other files are not taken.
  std::string src = make_sources(dir, {{"02_the_puzzle_element.WAV", pattern(1000, 9)},
                                       {"121_And_So_On.wav", "so on"},
                                       {"other.wav", "not a track"}});
  Result r = run_kestrax(src, {"-CREATE=../CDAUDIO.WAD", "/TOMB3"});
  EXPECT_EQ(r.code, 0);
  // Creation counts the one container made, not the two tracks stored in it; extraction below
  // counts files.
  EXPECT_EQ(r.out, kHit + summary(1));
  std::string wad = read_file(dir / "CDAUDIO.WAD");
  // The stored names are spelled as in the table, not as the source files are, and other.wav
  // leaves no trace.
  EXPECT_EQ(wad, tomb3_directory(names, {{2, pattern(1000, 9)}, {121, "so on"}}) +
                     pattern(1000, 9) + "so on");

  // Read back: the missing tracks come out as empty files under their names.
  std::string out = dir / "out";
  std::filesystem::create_directory(out);
  // The walk gets through because named slots count as used even at size 0: the gap at slots 79 to
  // 81 is only three long, and slots 123 to 129 are just the seven empty ones that end it inside
  // the directory.
  r = run_kestrax(out, {"/TOMB3", "../CDAUDIO.WAD"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.out.ends_with(summary(118))) << r.out;
  for (int i = 0; i < 130; ++i) {
    if (names[i].empty()) continue;
    std::string expected = i == 2 ? pattern(1000, 9) : i == 121 ? "so on" : "";
    EXPECT_EQ(read_file(out + "/" + names[i]), expected) << names[i];
  }
  // The loop looks only at names from the table; this count rules out files beyond them.
  EXPECT_EQ(list_files(out).size(), 118u);
}

TEST(CdAudioTracks, Tomb3NeverReadsTheContainerOrFailsQuietly) {
  const std::vector<std::string> names = track_names();
  // Named like a track (matched ignoring case), the container itself stays an empty slot.
  {
    ScratchDir dir;
    std::string src = make_sources(dir, {});
    // The container is created in the source directory itself, where its name matches slot 77. The
    // expected bytes are the bare directory, so a size or offset in that slot, or any data behind
    // it, would fail the test. Finding no track at all is still a success.
    Result r = run_kestrax(src, {"-CREATE=77_quake.wav", "/TOMB3"});
    EXPECT_EQ(r.code, 0);
    // The new container keeps the name as typed.
    EXPECT_EQ(read_file(src + "/77_quake.wav"), tomb3_directory(names, {}));
  }
  // A directory named like a track is no track file: its slot stays empty, quietly.
  {
    ScratchDir dir;
    std::string src = make_sources(dir, {{"03_No_Waiting_Around_pt-I.wav", "three"}});
    std::filesystem::create_directory(src + "/04_Something_Spooky_Is_In_That_Jungle.wav");
    Result r = run_kestrax(src, {"-CREATE=../CDAUDIO.WAD", "/TOMB3"});
    EXPECT_EQ(r.code, 0);
    // The whole log is compared, so a message about the directory would show here.
    EXPECT_EQ(r.out, kHit + summary(1));
    // Slot 4 still carries its table name, with size and offset 0, and the data of slot 3 directly
    // follows the directory.
    EXPECT_EQ(read_file(dir / "CDAUDIO.WAD"), tomb3_directory(names, {{3, "three"}}) + "three");
  }
}

}  // namespace
}  // namespace kestrax::test
