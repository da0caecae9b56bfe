#include "decompress/pbo_lzss.h"

#include <gtest/gtest.h>

#include <string>

#include "support/e2e.h"
#include "support/pbo_lzss_encoder.h"

namespace kestrax {
namespace {

using test::pattern;
using test::pbo_lzss_encode;

struct Decoded {
  std::string out;
  size_t used = 0;
  bool done = false;
  uint32_t sum = 0;
  uint32_t signed_sum = 0;
};

// Decodes the stream to size bytes, handing the decoder at most `piece` input bytes and
// `room` output bytes at a time.
Decoded decode(const std::string& stream, uint32_t size, size_t piece = 1 << 20,
               size_t room = 1 << 20) {
  PboLzssDecoder decoder;
  decoder.start(size);
  Decoded d;
  std::string buffer(room, '\0');
  while (!decoder.done()) {
    size_t available = std::min(piece, stream.size() - d.used);
    size_t produced = 0;
    size_t used = decoder.step(reinterpret_cast<const uint8_t*>(stream.data()) + d.used, available,
                               reinterpret_cast<uint8_t*>(buffer.data()), room, produced);
    d.out.append(buffer, 0, produced);
    d.used += used;
    if (used == 0 && produced == 0) break;  // the stream is used up
  }
  d.done = decoder.done();
  d.sum = decoder.sum();
  d.signed_sum = decoder.signed_sum();
  return d;
}

TEST(PboLzss, DistancesCountBackFromTheOutput) {
  struct Case {
    const char* label;
    std::string stream;
    uint32_t size;
    std::string out;
    size_t used;
  };
  const Case cases[] = {
      // Two literals, then 5 bytes from 2 back: the reference overlaps its own output.
      {"overlapping reference",
       "\x03"
       "AB\x02\x02",
       7, "ABABABA", 5},
      {"before the start", std::string("\x00\x05\x00", 3), 3, "   ", 3},
      // Partly before the start: spaces, then the first bytes.
      {"across the start",
       std::string("\x03"
                   "xy\x04\x02",
                   5),
       7, "xy  xy ", 5},
      // A distance of 1 and the longest length repeats one byte.
      {"run of one byte", std::string("\x01q\x01\x0F", 4), 19, std::string(19, 'q'), 4},
      // The size ends the stream inside a reference and inside a group: the reference's
      // bytes are taken, the group's other flag bits are not used.
      {"ends inside a reference",
       "\x03"
       "AB\x02\x02",
       4, "ABAB", 5},
      {"ends after a literal",
       "\xFF"
       "ABCDEFGH",
       3, "ABC", 4},
      {"nothing to decode",
       "\xFF"
       "A",
       0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Decoded d = decode(c.stream, c.size);
    EXPECT_TRUE(d.done);
    EXPECT_EQ(d.out, c.out);
    EXPECT_EQ(d.used, c.used);
  }
}

TEST(PboLzss, SumsOfTheOutput) {
  Decoded ab = decode(
      "\x03"
      "AB\x02\x02",
      7);
  EXPECT_EQ(ab.sum, 0x1CAu);
  EXPECT_EQ(ab.signed_sum, 0x1CAu);
  // Bytes from 0x80 up count as negative in the signed sum.
  Decoded high = decode("\x07\x80\xFF\x01", 3);
  EXPECT_EQ(high.sum, 0x80u + 0xFF + 0x01);
  EXPECT_EQ(high.signed_sum, static_cast<uint32_t>(-128 - 1 + 1));
}

TEST(PboLzss, AStreamThatEndsEarlyIsNotDone) {
  Decoded d = decode(
      "\x03"
      "AB\x02",
      7);
  EXPECT_FALSE(d.done);
  EXPECT_EQ(d.out, "AB");
  EXPECT_EQ(d.used, 4u);
}

TEST(PboLzss, SuspendedAtEveryPointDecodesTheSame) {
  const std::string plain = std::string(50, ' ') + pattern(3000, 3) + std::string(5000, 'r') +
                            pattern(200, 4) + pattern(3000, 3) + "tail";
  const std::string stream = pbo_lzss_encode(plain);
  ASSERT_LT(stream.size(), plain.size());
  const uint32_t size = static_cast<uint32_t>(plain.size());
  const Decoded whole = decode(stream, size);
  EXPECT_TRUE(whole.done);
  EXPECT_TRUE(whole.out == plain);
  EXPECT_EQ(whole.used, stream.size());
  EXPECT_EQ(whole.sum, test::pbo_sum(plain));
  for (auto [piece, room] :
       {std::pair<size_t, size_t>{1, 1 << 20}, {1 << 20, 1}, {1, 1}, {7, 13}}) {
    SCOPED_TRACE(std::to_string(piece) + " in, " + std::to_string(room) + " out");
    Decoded d = decode(stream, size, piece, room);
    EXPECT_TRUE(d.out == plain);
    EXPECT_EQ(d.used, stream.size());
    EXPECT_EQ(d.sum, whole.sum);
  }
}

TEST(PboLzss, EachStreamStartsAfresh) {
  // The second stream's reference before its start reads spaces, not the first's bytes.
  PboLzssDecoder decoder;
  std::string out(16, '\0');
  size_t produced = 0;
  const std::string first =
      "\x07"
      "abc";
  decoder.start(3);
  decoder.step(reinterpret_cast<const uint8_t*>(first.data()), first.size(),
               reinterpret_cast<uint8_t*>(out.data()), out.size(), produced);
  ASSERT_EQ(out.substr(0, produced), "abc");
  const std::string second("\x00\x03\x00", 3);
  produced = 0;
  decoder.start(3);
  decoder.step(reinterpret_cast<const uint8_t*>(second.data()), second.size(),
               reinterpret_cast<uint8_t*>(out.data()), out.size(), produced);
  EXPECT_EQ(out.substr(0, produced), "   ");
  EXPECT_EQ(decoder.sum(), 3u * ' ');
}

}  // namespace
}  // namespace kestrax
