// The directory walkers, seen through services that record what a reader asked for.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/run.h"
#include "support/e2e.h"
#include "support/memory_host.h"
#include "support/recording_sink.h"

namespace kestrax {
namespace {

using test::Bytes;

// What each created file got: its name, the copy's offset and size, and the copy mode.
using test::Copy;
using test::RecordingSink;

// A run whose container holds the bytes.
struct WalkRun {
  explicit WalkRun(std::string_view bytes) {
    test::write_file(dir / "c.bin", bytes);
    run.input.container = open_existing(dir / "c.bin");
    run.input.current = &run.input.container;
  }
  test::ScratchDir dir;
  test::MemoryHost host;
  RecordingSink services;
  Run run{host, services};
};

// Ends with the premature-end error.
template <typename Walk>
void expect_premature_end(Walk walk) {
  try {
    walk();
    FAIL() << "the walk did not end the run";
  } catch (const Fatal& f) {
    EXPECT_EQ(f.message, "\r\n**ERROR** Premature end of file ");
  }
}

// Entries of 16 bytes: name (8), offset, size.
Bytes entry16(std::string_view name, uint32_t offset, uint32_t size) {
  return Bytes().field(name, 8).le32(offset).le32(size);
}

TEST(FixedEntries, ReadsEveryEntryAtItsPlaceWithNamedFields) {
  Bytes c;
  // The zeros push the entries to 12, 28 and 44. The offsets 100 to 300 lie behind the end of this
  // 60-byte container, which works because a recorded copy reads nothing.
  c.zeros(12).str(entry16("A", 100, 5)).str(entry16("BBBBBBBB", 200, 6)).str(entry16("C", 300, 0));
  WalkRun w(c);
  walk_fixed_entries(
      w.run,
      {.start = 12, .count = 3, .entry_size = 16, .name_width = 8, .offset_at = 8, .size_at = 12});
  // A full name field has no terminator: the width ends it.
  EXPECT_EQ(w.services.copies,
            (std::vector<Copy>{{"A", 100, 5, 'S'}, {"BBBBBBBB", 200, 6, 'S'}, {"C", 300, 0, 'S'}}));
}

// Skips B, renames A to X.
constexpr auto skip_b_and_rename = [](uint8_t* entry, size_t name_at, size_t) {
  if (entry[name_at] == 'B') return FilterAnswer::skip;
  if (entry[name_at] == 'A') entry[name_at] = 'X';
  return FilterAnswer::keep;
};

TEST(FixedEntries, FilterSkipsOrRewritesAndARefusedCreateSkipsOnlyItsCopy) {
  Bytes c;
  c.str(entry16("A", 1, 1)).str(entry16("B", 2, 2)).str(entry16("C", 3, 3)).str(entry16("D", 4, 4));
  WalkRun w(c);
  w.services.refused = {"X"};  // the rewritten A
  walk_fixed_entries(w.run, {.count = 4,
                             .entry_size = 16,
                             .name_width = 8,
                             .offset_at = 8,
                             .size_at = 12,
                             .filter = skip_b_and_rename});
  EXPECT_EQ(w.services.created, (std::vector<std::string>{"X", "C", "D"}));
  EXPECT_EQ(w.services.copies, (std::vector<Copy>{{"C", 3, 3, 'S'}, {"D", 4, 4, 'S'}}));
}

TEST(FixedEntries, ADirectoryCutInsideAnEntryEndsTheRun) {
  Bytes c;
  c.str(entry16("A", 1, 1)).str("B\0\0\0");
  WalkRun w(c);
  expect_premature_end([&] {
    walk_fixed_entries(
        w.run, {.count = 2, .entry_size = 16, .name_width = 8, .offset_at = 8, .size_at = 12});
  });
  // A was copied before the cut was met: entries are read and handled one after the other, not
  // checked as a whole first.
  EXPECT_EQ(w.services.copies, (std::vector<Copy>{{"A", 1, 1, 'S'}}));
}

// Entries of 12 bytes: name (8), offset.
Bytes entry12(std::string_view name, uint32_t offset) {
  return Bytes().field(name, 8).le32(offset);
}

TEST(ImpliedSizes, EachFileEndsWhereTheNextBeginsTheLastAtTheEnd) {
  Bytes c;
  // Three entries of 12 bytes put the data at 36. A takes 40 - 36 = 4 bytes, B 47 - 40 = 7, and C
  // the rest up to the container's end at 50, so 3.
  c.str(entry12("A", 36)).str(entry12("B", 40)).str(entry12("C", 47)).str("AAAABBBBBBBCCC");
  WalkRun w(c);
  ImpliedSizes walk{.count = 3, .entry_size = 12, .name_width = 8, .offset_at = 8};
  walk_implied_sizes(w.run, walk);
  EXPECT_EQ(w.services.copies,
            (std::vector<Copy>{{"A", 36, 4, 'S'}, {"B", 40, 7, 'S'}, {"C", 47, 3, 'S'}}));
  w.services.copies.clear();
  // A given end replaces the container's size: C now gets 48 - 47 = 1 byte.
  walk.end = 48;
  walk_implied_sizes(w.run, walk);
  EXPECT_EQ(w.services.copies.back(), (Copy{"C", 47, 1, 'S'}));
}

TEST(ImpliedSizes, AClosingEntryEndsTheLastFileAndAnOffsetBelowItsOwnWraps) {
  Bytes c;
  // END counts for its offset only: count is 2, and B's size is 25 - 20 = 5. A's is 20 - 30, which
  // wraps to 4294967286 in 32 bits.
  c.str(entry12("A", 30)).str(entry12("B", 20)).str(entry12("END", 25));
  WalkRun w(c);
  walk_implied_sizes(
      w.run,
      {.count = 2, .entry_size = 12, .name_width = 8, .offset_at = 8, .closing_entry = true});
  EXPECT_EQ(w.services.copies,
            (std::vector<Copy>{{"A", 30, static_cast<uint32_t>(20 - 30), 'S'}, {"B", 20, 5, 'S'}}));
}

// The next offset is cut off by the end of the container.
TEST(ImpliedSizes, TheNextOffsetIsReadBeforeTheCreateOrOnlyForACreatedFile) {
  Bytes c;
  // B's size needs the closing entry's offset at byte 32, but the container ends at 26.
  c.str(entry12("A", 30)).str(entry12("B", 20)).str("CL");
  ImpliedSizes walk{
      .count = 2, .entry_size = 12, .name_width = 8, .offset_at = 8, .closing_entry = true};
  {
    WalkRun w(c);
    expect_premature_end([&] { walk_implied_sizes(w.run, walk); });
    EXPECT_EQ(w.services.created, (std::vector<std::string>{"A"}));
  }
  // From here the next offset is read only once a create has succeeded. A refused B therefore
  // never touches the cut entry and the walk ends normally; an accepted B is created first, and
  // then the read fails.
  walk.next_after_create = true;
  {
    WalkRun w(c);
    w.services.refused = {"B"};
    walk_implied_sizes(w.run, walk);
    EXPECT_EQ(w.services.created, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(w.services.copies, (std::vector<Copy>{{"A", 30, static_cast<uint32_t>(-10), 'S'}}));
  }
  {
    WalkRun w(c);
    expect_premature_end([&] { walk_implied_sizes(w.run, walk); });
    EXPECT_EQ(w.services.created, (std::vector<std::string>{"A", "B"}));
  }
}

// Entries of 12 bytes: name (8), size.
TEST(BackToBack, FilesFollowEachOtherAlignedAndSkippedOnesKeepTheirPlace) {
  Bytes c;
  c.str(entry12("A", 5)).str(entry12("B", 3)).str(entry12("C", 8)).str(entry12("D", 1));
  WalkRun w(c);
  w.services.refused = {"X"};
  walk_back_to_back(w.run, {.count = 4,
                            .entry_size = 12,
                            .name_width = 8,
                            .size_at = 8,
                            .data_start = 48,
                            .alignment = 4,
                            .filter = skip_b_and_rename});
  // A (refused, renamed X) at 48, B (skipped) at 56, C at 60, D at 68.
  EXPECT_EQ(w.services.created, (std::vector<std::string>{"X", "C", "D"}));
  EXPECT_EQ(w.services.copies, (std::vector<Copy>{{"C", 60, 8, 'S'}, {"D", 68, 1, 'S'}}));
}

// A format's own decoder; the walk only hands it on.
class Own final : public OwnMethod {
 public:
  const char* name() const override { return "own-test"; }
  void decode(Run&, const Piece&) const override {}
};

TEST(Items, TheReaderDescribesAndOneLoopCreatesAndCopies) {
  WalkRun w("");
  char names[4][4] = {"S", "D", "P", "K"};
  walk_items(w.run, 5, [&](uint32_t i, Item& item) {
    if (i == 4) return false;  // no file behind this entry
    item = {
        .name = reinterpret_cast<uint8_t*>(names[i]), .name_width = 4, .offset = i, .size = 10 * i};
    if (i == 1) item.method = Method::zlib();
    if (i == 2) item.method = Method::make<Own>();
    return true;
  });
  // K is stored: an item without a method of its own.
  EXPECT_EQ(w.services.copies,
            (std::vector<Copy>{
                {"S", 0, 0, 'S'}, {"D", 1, 10, 'D'}, {"P", 2, 20, 'P'}, {"K", 3, 30, 'S'}}));
}

}  // namespace
}  // namespace kestrax
