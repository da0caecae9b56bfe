// The CD audio container of Tomb Raider 3 (CDAUDIO.WAD). Layout:
//   0      130 slots of 268 bytes: the track's file name (zero-terminated, 260 bytes), its
//          size and its offset; slots 0 and 1 are always empty
//   34840  the track files back to back, in slot order
// Reader and writer; the writer takes the tracks of its table from the current directory.
#include <array>
#include <cstring>
#include <memory>

#include "core/run.h"
#include "formats/readers.h"

namespace kestrax {

namespace {

// Only the writer relies on this number: it sets the length of the track table and the size of the
// directory. The reader finds the end of the directory from its empty slots instead.
constexpr uint32_t kSlots = 130;
// 260 bytes of name field, then the 32-bit size at 260 and the 32-bit offset at 264. Reader and
// writer both step by this size and use those two positions as plain numbers, so they must change
// together.
constexpr uint32_t kSlotSize = 268;
// 130 * 268 = 34840, which is also where the writer puts the first track.
constexpr uint32_t kDirectorySize = kSlots * kSlotSize;
// The name width the reader passes on. It is 4 bytes less than the name field, so bytes 256 to 259
// of a slot are not offered as part of the name.
constexpr uint32_t kNameMaximum = 256;
// Slots 0 and 1 are always empty: the container's only signature.
constexpr uint32_t kSignatureSize = 2 * kSlotSize;
// After a used slot, this many empty slots in a row end the directory.
constexpr uint8_t kEmptyRunAfterUse = 7;

// The file name of each track in slot order; an empty name marks a slot without a track.
constexpr std::array<const char*, kSlots> kTrackNames = {{
    "",                                           // 0
    "",                                           // 1
    "02_The_Puzzle_Element.wav",                  // 2
    "03_No_Waiting_Around_pt-I.wav",              // 3
    "04_Something_Spooky_Is_In_That_Jungle.wav",  // 4
    "05_Lara's_Themes.wav",                       // 5
    "06_The_Cavern_Sewers.wav",                   // 6
    "07_Geordie_Bob.wav",                         // 7
    "08_Tony (The Loon).wav",                     // 8
    "09_No_Waiting_Around_pt-II.wav",             // 9
    "10_The_Greedy_Mob.wav",                      // 10
    "11_A_Long_Way_Up.wav",                       // 11
    "12_No_Waiting_Around_pt-III.wav",            // 12
    "13_There_Be_Butterflies_Here_pt-II.wav",     // 13
    "14_She's_Cool.wav",                          // 14
    "15_Mind_The_Gap_pt-II.wav",                  // 15
    "16_Around_The_Corner_pt-II.wav",             // 16
    "17_Around_The_Corner_pt-I.wav",              // 17
    "18_Kneel_And_Pray.wav",                      // 18
    "19_Around_The_Corner_pt-IV.wav",             // 19
    "20_Around_The_Corner_pt-III.wav",            // 20
    "21_Seeing_Is_Believing_pt-I.wav",            // 21
    "22_Looky_What_We_Have_Here_pt-III.wav",      // 22
    "23_There_Be_Butterflies_Here_pt-IV.wav",     // 23
    "24_Stone_The_Crows_pt-X.wav",                // 24
    "25_There_Be_Butterflies_Here_pt-III.wav",    // 25
    "26_Meteorite_Cavern.wav",                    // 26
    "27_Steady.wav",                              // 27
    "28_Antarctica.wav",                          // 28
    "29_Things.wav",                              // 29
    "30_Anyone_There.wav",                        // 30
    "31_Grotto.wav",                              // 31
    "32_On_The_Beach.wav",                        // 32
    "33_Gamma_Pals.wav",                          // 33
    "34_In_The_Jungle.wav",                       // 34
    "35_Piranha_Waters.wav",                      // 35
    "36_The_Rapids.wav",                          // 36
    "37_Supper_Time.wav",                         // 37
    "38_Look_Out_pt-V.wav",                       // 38
    "39_Looky_What_We_Have_Here_pt-I.wav",        // 39
    "40_Around_The_Corner_pt-V.wav",              // 40
    "41_Seeing_Is_Believing_pt-II.wav",           // 41
    "42_Stone_The_Crows_pt-IX.wav",               // 42
    "43_Look_Out_pt-VIII.wav",                    // 43
    "44_Look_Out_pt-IV.wav",                      // 44
    "45_Stone_The_Crows_pt-VII.wav",              // 45
    "46_Stone_The_Crows_pt-III.wav",              // 46
    "47_Stone_The_Crows_pt-VIII.wav",             // 47
    "48_Looky_What_We_Have_Here_pt-II.wav",       // 48
    "49_Stone_The_Crows_pt-IV.wav",               // 49
    "50_Stone_The_Crows_pt-VI.wav",               // 50
    "51_Look_Out_pt-III.wav",                     // 51
    "52_Look_Out_pt-I.wav",                       // 52
    "53_There_Be_Butterflies_Here_pt-I.wav",      // 53
    "54_Stone_The_Crows_pt-I.wav",                // 54
    "55_Stone_The_Crows_pt-V.wav",                // 55
    "56_Mind_The_Gap_pt-I.wav",                   // 56
    "57_There_Be_Butterflies_Here_pt-V.wav",      // 57
    "58_Look_Out_pt-II.wav",                      // 58
    "59_Look_Out_pt-VII.wav",                     // 59
    "60_Stone_The_Crows_pt-II.wav",               // 60
    "61_Look_Out_pt-VI.wav",                      // 61
    "62_Scotts-Hut_(German).wav",                 // 62
    "63_Cavern-S_(German).wav",                   // 63
    "64_Jungle-Camp_(German).wav",                // 64
    "65_Worship_Room_(German).wav",               // 65
    "66_Cavern_(Foreign).wav",                    // 66
    "67_Rooftops_(German).wav",                   // 67
    "68_Tree-Shack_(German).wav",                 // 68
    "69_Temple-Exit_(Generic).wav",               // 69
    "70_Delivery-Truck_(German).wav",             // 70
    "71_Penthouse_(German).wav",                  // 71
    "72_Ravine_(German).wav",                     // 72
    "73_Old_Smokey.wav",                          // 73
    "74_Under_Smokey.wav",                        // 74
    "75_Refining_Plant.wav",                      // 75
    "76_Rumble_Sub.wav",                          // 76
    "77_Quake.wav",                               // 77
    "78_Blank.wav",                               // 78
    "",                                           // 79
    "",                                           // 80
    "",                                           // 81
    "82.wav",                                     // 82
    "83.wav",                                     // 83
    "84.wav",                                     // 84
    "85.wav",                                     // 85
    "86.wav",                                     // 86
    "87.wav",                                     // 87
    "88.wav",                                     // 88
    "89.wav",                                     // 89
    "90.wav",                                     // 90
    "91.wav",                                     // 91
    "92.wav",                                     // 92
    "93.wav",                                     // 93
    "94.wav",                                     // 94
    "95.wav",                                     // 95
    "96.wav",                                     // 96
    "97.wav",                                     // 97
    "98.wav",                                     // 98
    "99.wav",                                     // 99
    "100.wav",                                    // 100
    "101.wav",                                    // 101
    "102.wav",                                    // 102
    "103.wav",                                    // 103
    "104.wav",                                    // 104
    "105.wav",                                    // 105
    "106.wav",                                    // 106
    "107.wav",                                    // 107
    "108.wav",                                    // 108
    "109.wav",                                    // 109
    "110.wav",                                    // 110
    "111.wav",                                    // 111
    "112.wav",                                    // 112
    "113.wav",                                    // 113
    "114.wav",                                    // 114
    "115.wav",                                    // 115
    "116.wav",                                    // 116
    "117.wav",                                    // 117
    "118.wav",                                    // 118
    "119.wav",                                    // 119
    "120_In_The_Hut.wav",                         // 120
    "121_And_So_On.wav",                          // 121
    "122_secret.wav",                             // 122
    "",                                           // 123
    "",                                           // 124
    "",                                           // 125
    "",                                           // 126
    "",                                           // 127
    "",                                           // 128
    "",                                           // 129
}};

}  // namespace

// Checks the two leading slots, then walks the directory from slot 2 and extracts each used slot
// as it is met. Data is found through the offset stored in the slot, so the tracks need not follow
// slot order for reading.
void TOMB3(Run& run) {
  const uint8_t* head = read_strict(run, kSignatureSize);
  // All 536 bytes must be zero, sizes and offsets included, not just the first byte of each name.
  for (uint32_t i = 0; i < kSignatureSize; ++i) {
    if (head[i] != 0) format_mismatch();
  }
  // Comes after the zero test, since a container that fails it must be turned down as a mismatch
  // before it is accepted as this format.
  format_recognised(run);
  // Counting down from 0 wraps, so without a used slot the walk ends after 256 empty ones.
  uint8_t empty_run = 0;
  // The loop has no slot limit of its own; it returns only through the count of empty slots. Slot
  // n lies at 268 * n, so the walk starts at 536 with slot 2.
  for (uint64_t position = kSignatureSize;; position += kSlotSize) {
    uint8_t* slot = read_strict_at(run, position, kSlotSize);
    // The first name byte alone decides whether a slot is used; a size or offset in a slot without
    // a name is ignored.
    if (slot[0] == 0) {
      // In a directory made from the track table, the three empty slots 79 to 81 lower the count
      // from 7 to 4 and slot 82 sets it back to 7. Slots 123 to 129 then bring it to 0 exactly at
      // the last slot, before track data could be read as a slot. A shorter run at the end of the
      // table would break this.
      if (--empty_run == 0) return;
      continue;
    }
    empty_run = kEmptyRunAfterUse;
    // The item points at the name inside the slot's bytes and does not copy it, so these must stay
    // unchanged until the item is handed over.
    Item item{.name = slot,
              .name_width = kNameMaximum,
              .offset = le32(slot + 264),
              .size = le32(slot + 260),
              .method = Method::stored()};
    extract_item(run, item);
  }
}

namespace writer {

// Writes the tracks first, behind a gap left for the directory, and fills in the directory in
// memory as it goes.
void TOMB3(Run& run) {
  create_container(run);
  // The directory is written last, when every slot's size and offset is known.
  auto directory = std::make_unique<uint8_t[]>(kDirectorySize);
  // Offset of the next track, counted from the start of the container, as the reader expects it.
  uint32_t data = kDirectorySize;
  seek_output(run, data);
  for (uint32_t i = 0; i < kSlots; ++i) {
    uint8_t* slot = directory.get() + i * kSlotSize;
    const char* name = kTrackNames[i];
    // The directory memory starts zeroed, so a skipped slot stays all zero. For slots 0 and 1 this
    // produces the zero bytes that the reader tests.
    if (name[0] == 0) continue;
    // The name goes in before the track is opened, so a slot whose track is missing still counts
    // as used and does not lengthen a run of empty slots.
    std::memcpy(slot, name, std::strlen(name) + 1);
    // A missing track keeps its name with size and offset 0; so do a directory or a link
    // (without --dereference) of that name and the container itself, which must never be
    // copied into itself.
    File track = open_source_file(run, name);
    // The open test must come first, as the comparison needs an open file. Skipping here leaves
    // the data position alone, so a missing track makes no gap.
    if (!track.is_open() || track.same_file(run.output.file)) continue;
    // The slot gets the number of bytes reported as copied, so that the directory agrees with the
    // data. If slot 2 copies 1000 bytes, it records offset 34840 and the next track present starts
    // at 35840, without padding.
    uint32_t copied = add_whole_file(run, track, data);
    put_le32(slot + 260, copied);
    put_le32(slot + 264, data);
    // Must follow the storing of the offset, which is the track's start and not its end.
    data += copied;
  }
  // Back to the gap: the directory's 34840 bytes fill it exactly up to the first track. It is
  // written even when no track was found.
  seek_output(run, 0);
  write_output(run, directory.get(), kDirectorySize);
}

}  // namespace writer

}  // namespace kestrax
