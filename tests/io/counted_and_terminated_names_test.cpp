// Entries whose names carry a length prefix, and zero-terminated names read at an offset.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/run.h"
#include "support/e2e.h"
#include "support/memory_host.h"
#include "support/messages.h"
#include "support/recording_sink.h"

namespace kestrax {
namespace {

using test::Bytes;

using test::Copy;
using test::RecordingSink;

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

template <typename Walk>
void expect_premature_end(Walk walk) {
  try {
    walk();
    FAIL() << "the walk did not end the run";
  } catch (const Fatal& f) {
    EXPECT_EQ(f.message, test::kPrematureEnd);
  }
}

// Length byte, name, offset and size, little-endian: the fixed bytes are the length field
// and the eight behind the name.
TEST(CountedNames, LengthBeforeTheNameAndNumbersBehindIt) {
  Bytes c;
  c.zeros(3).u8(3).str("ONE").le32(100).le32(1);
  c.u8(0).le32(200).le32(2);
  c.u8(5).str(std::string_view("TW\0O!", 5)).le32(300).le32(3);
  WalkRun w(c);
  w.services.refused = {"ONE"};
  walk_counted_names(w.run,
                     {.start = 3, .count = 3, .after_name = 8, .offset_at = 1, .size_at = 5});
  EXPECT_EQ(w.services.created, (std::vector<std::string>{"ONE", "", "TW"}));
  EXPECT_EQ(w.services.copies, (std::vector<Copy>{{"", 200, 2}, {"TW", 300, 3}}));
}

// Big-endian offset, size and a 4-byte length, then the name; nothing behind it.
TEST(CountedNames, NumbersAndLengthBeforeTheNameBigEndian) {
  Bytes c;
  c.be32(0x01020304).be32(7).be32(4).str("NAME").be32(9).be32(8).be32(1).str("X");
  WalkRun w(c);
  walk_counted_names(w.run, {.count = 2,
                             .length_at = 8,
                             .length_width = 4,
                             .offset_at = 0,
                             .size_at = 4,
                             .big_endian = true});
  EXPECT_EQ(w.services.copies, (std::vector<Copy>{{"NAME", 0x01020304, 7}, {"X", 9, 8}}));
}

TEST(CountedNames, ANameOrEntryPastTheEndAndANameTooLongForItsBufferEndTheRun) {
  const CountedNames little{.count = 1, .after_name = 8, .offset_at = 1, .size_at = 5};
  const CountedNames big{
      .count = 1, .length_at = 8, .length_width = 4, .size_at = 4, .big_endian = true};
  const std::pair<Bytes, CountedNames> cases[] = {
      {Bytes().u8(9).str("SHORT"), little},
      {Bytes().u8(2).str("AB").le32(1), little},
      {Bytes().be32(1).be32(1).be32(16000).str(std::string(17000, 'N')), big}};
  for (const auto& c : cases) {
    WalkRun w(c.first);
    expect_premature_end([&] { walk_counted_names(w.run, c.second); });
    EXPECT_TRUE(w.services.created.empty());
  }
}

TEST(NameAtOffset, EndsAtItsZeroByteOrIsCutAtTheWidth) {
  WalkRun w(Bytes().str("xxNAME").u8(0).str("LONGERNAME").u8(0));
  NameRead n = read_name_at(w.run, 2, 260);
  EXPECT_EQ(n.length, 4u);
  EXPECT_FALSE(n.cut);
  EXPECT_STREQ(reinterpret_cast<char*>(w.run.io_buffer.data()), "NAME");
  uint8_t into[8];
  n = read_name_at(w.run, 7, sizeof into, into);
  EXPECT_EQ(n.length, 7u);
  EXPECT_TRUE(n.cut);
  EXPECT_STREQ(reinterpret_cast<char*>(into), "LONGERN");
}

// Near the end of the file a name still counts when its zero byte is there; without it the
// bytes left in the buffer by earlier reads are never taken for the rest of the name.
TEST(NameAtOffset, ANameWhoseEndIsPastTheEndOfTheFileEndsTheRun) {
  WalkRun w(Bytes().str("END").u8(0).str("UNENDED"));
  std::memset(w.run.io_buffer.data(), 'x', 100);
  EXPECT_EQ(read_name_at(w.run, 0, 260).length, 3u);
  std::memset(w.run.io_buffer.data(), 'x', 100);
  expect_premature_end([&] { read_name_at(w.run, 4, 260); });
  expect_premature_end([&] { read_name_at(w.run, 500, 260); });
}

}  // namespace
}  // namespace kestrax
