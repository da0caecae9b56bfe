/*
 * Checks the helpers that walk a container: text and path handling, counted and zero-terminated
 * names, reads at a cursor, a growing block and signatures. The text tests work on plain byte
 * arrays. The reading tests build their input with Bytes, put it behind an InputRun and pass a
 * position that the helper moves on. Input that cannot be served must end in an exception, whose
 * code or message is checked.
 */
#include "io/walkers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/run.h"
#include "driver/services.h"
#include "io/input.h"
#include "support/e2e.h"
#include "support/memory_host.h"
#include "support/messages.h"

namespace kestrax {
namespace {

using test::Bytes;

const uint8_t* u(const char* s) {
  return reinterpret_cast<const uint8_t*>(s);
}

// A run whose current input is a file holding the bytes.
struct InputRun {
  // run is declared after host and services because it is built from them, and dir, which removes
  // the file, is destroyed last. The current input points into run itself, so a copy of this
  // object would still refer to the original.
  explicit InputRun(std::string_view bytes) : run(host, services) {
    test::write_file(dir / "input.bin", bytes);
    run.input.container = open_existing(dir / "input.bin");
    run.input.current = &run.input.container;
  }
  test::ScratchDir dir;
  test::MemoryHost host;
  ExtractSink services;
  Run run;
};

TEST(Walkers, TextLengthStopsAtZeroOrBeforeMaximum) {
  uint8_t field[200];
  std::memset(field, 'A', sizeof field);
  EXPECT_EQ(text_length(field, 128), 127u);
  field[5] = 0;
  EXPECT_EQ(text_length(field, 128), 5u);
}

TEST(Walkers, NarrowWideText) {
  uint8_t text[] = {'A', 0, 'B', 0, 0, 0, 'C', 0};
  // The 3 counts A, B and the zero that ends them; the pair holding C lies behind that zero and is
  // not counted.
  EXPECT_EQ(narrow_wide_text(text), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), "AB");
}

TEST(Walkers, CopyPathPrefixCutsAfterLastCutCharacter) {
  uint8_t out[64];
  PathPrefix p = copy_path_prefix(u("C:\\GAMES/DATA.DTA"), out, '\\');
  EXPECT_STREQ(reinterpret_cast<char*>(out), "C:\\GAMES\\");
  EXPECT_EQ(p.end, out + 9);
  EXPECT_FALSE(p.empty);
  copy_path_prefix(u("C:\\GAMES\\DATA.DTA"), out, '.');
  EXPECT_STREQ(reinterpret_cast<char*>(out), "C:\\GAMES\\DATA.");
  p = copy_path_prefix(u("DATA.DTA"), out, '\\');
  EXPECT_TRUE(p.empty);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "");
}

TEST(Walkers, ConcatTexts) {
  uint8_t out[32];
  EXPECT_EQ(concat_texts(out, {"AB", "", "CDE"}), 5u);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "ABCDE");
}

TEST(Walkers, CountedFieldBigEndianWithDestination) {
  InputRun r(Bytes().str("xx").u8(0).u8(5).str("HELLO").str("rest"));
  uint32_t position = 2;
  uint8_t name[16];
  // The bytes 00 05 give 5, and the position moves over length and text: 2 + 2 + 5 = 9.
  EXPECT_EQ(read_counted_field(r.run, position, 2, true, name, sizeof name), 5u);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "HELLO");
  EXPECT_EQ(position, 9u);
  position = 2;
  // The same two bytes read low byte first give 0x0500. The input holds 13 bytes, yet without a
  // destination the position simply moves past its end.
  EXPECT_EQ(read_counted_field(r.run, position, 2, false), 0x0500u);
  EXPECT_EQ(position, 2u + 2 + 0x500);
}

TEST(Walkers, CountedFieldTooLongForItsDestinationEndsTheRun) {
  InputRun r(Bytes().u8(200).str("short"));
  uint32_t position = 0;
  uint8_t name[16];
  try {
    read_counted_field(r.run, position, 1, false, name, sizeof name);
    FAIL();
  } catch (const Fatal& f) {
    EXPECT_EQ(f.code, 4);
  }
}

// The name is read where the fixed part of its entry ended; the entry position moves past
// the fixed part, the name and its zero byte.
TEST(Walkers, ZeroTerminatedNameFollowsTheFixedPartAndMayMeetTheEnd) {
  InputRun r(Bytes().str("FIX1").str("NAME.BIN").u8(0).str("FIX2").str("LAST"));
  uint32_t position = 0;
  seek_input(r.run, position);
  read_strict(r.run, 4);
  EXPECT_EQ(read_zero_terminated_name(r.run, position, 4), 8u);
  EXPECT_STREQ(reinterpret_cast<char*>(r.run.io_buffer.data()), "NAME.BIN");
  EXPECT_EQ(position, 13u);
  seek_input(r.run, position);
  EXPECT_EQ(std::memcmp(read_strict(r.run, 4), "FIX2", 4), 0);
  // The input ends at 21 without a zero byte, but the position still counts one: 13 + 4 + 4 + 1 =
  // 22.
  EXPECT_EQ(read_zero_terminated_name(r.run, position, 4), 4u);
  EXPECT_STREQ(reinterpret_cast<char*>(r.run.io_buffer.data()), "LAST");
  EXPECT_EQ(position, 22u);
}

TEST(Walkers, ReadAtCursorAdvances) {
  InputRun r(Bytes().str("ABCDEFGH"));
  uint32_t cursor = 2;
  EXPECT_EQ(std::memcmp(read_at_cursor(r.run, cursor, 3), "CDE", 3), 0);
  EXPECT_EQ(cursor, 5u);
  try {
    read_at_cursor(r.run, cursor, 4);
    FAIL();
  } catch (const Fatal& f) {
    EXPECT_EQ(f.message, test::kPrematureEnd);
  }
}

TEST(Walkers, GrowBlockCountsItsHeaderAndStopsAt65535) {
  GrowBlock block;
  // grow returns the offset where the new space begins: 2 behind the header, then 2 + 10 = 12,
  // with 12 + 5 = 17 bytes used.
  EXPECT_EQ(block.grow(10), 2u);
  EXPECT_EQ(block.grow(5), 12u);
  EXPECT_EQ(block.used(), 17u);
  EXPECT_EQ(block.data()[0] | block.data()[1] << 8, 17);
  EXPECT_NO_THROW(block.grow(65535 - 17));
  try {
    block.grow(1);
    FAIL();
  } catch (const Fatal& f) {
    EXPECT_EQ(f.message, test::kNotEnoughMemory);
    EXPECT_EQ(f.code, 7);
  }
}

TEST(Walkers, SignatureComparison) {
  test::MemoryHost host;
  kestrax::ExtractSink services;
  kestrax::Run run(host, services);
  std::memcpy(run.io_buffer.data(), "xxPACK", 6);
  EXPECT_NO_THROW(compare_signature(run, "PACK", 2));
  EXPECT_THROW(compare_signature(run, "PACK"), FormatMismatch);
}

}  // namespace
}  // namespace kestrax
