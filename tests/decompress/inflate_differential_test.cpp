// The two inflates behind the copy adapter, ISA-L's where the build has it and zlib's, side by
// side on the same copies: the same bytes for every valid stream, the same verdict for every
// damaged one, and never a byte that the other does not agree with.
#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

#include "core/run.h"
#include "decompress/adapter.h"
#include "driver/services.h"
#include "io/copy.h"
#include "io/input.h"
#include "support/e2e.h"
#include "support/memory_host.h"

namespace kestrax {
namespace {

using test::Bytes;
using test::pattern;
using test::zlib_compress;

struct Outcome {
  bool failed = false;
  std::string log;
  std::string out;
};

// One decompressing copy of the bytes in-process, by one of the two inflates.
Outcome copy_through(const std::string& data, bool zlib_only) {
  test::ScratchDir dir;
  test::MemoryHost host;
  ExtractSink services;
  Run run{host, services};
  test::write_file(dir / "C.DAT", "head" + data);
  run.input.container = open_existing(dir / "C.DAT");
  run.input.current = &run.input.container;
  inflate_with_zlib_only(run, zlib_only);
  run.output.file = create_new(dir / "OUT");
  Outcome outcome;
  try {
    copy_to_output(run, method_piece(4, data.size(), Method::zlib()));
  } catch (const Fatal&) {
    outcome.failed = true;
  }
  run.output.file.close();
  outcome.log = host.out;
  outcome.out = test::read_file(dir / "OUT");
  return outcome;
}

bool is_prefix(const std::string& shorter, const std::string& longer) {
  return shorter.size() <= longer.size() && longer.compare(0, shorter.size(), shorter) == 0;
}

// Both inflates on the bytes. With the plain data, the copy must succeed with it; without,
// both must fail alike and agree on every byte they both wrote.
void expect_same(const std::string& what, const std::string& data,
                 const std::optional<std::string>& plain) {
  SCOPED_TRACE(what);
  Outcome fast = copy_through(data, false);
  Outcome zlib = copy_through(data, true);
  EXPECT_EQ(fast.failed, zlib.failed);
  EXPECT_EQ(fast.log, zlib.log);
  if (plain) {
    EXPECT_FALSE(zlib.failed) << "a valid stream";
    EXPECT_EQ(zlib.out, *plain);
    EXPECT_EQ(fast.out, *plain);
    return;
  }
  EXPECT_TRUE(zlib.failed) << "a damaged stream";
  const bool fast_shorter = fast.out.size() <= zlib.out.size();
  EXPECT_TRUE(fast_shorter ? is_prefix(fast.out, zlib.out) : is_prefix(zlib.out, fast.out))
      << "ISA-L wrote " << fast.out.size() << " bytes, zlib " << zlib.out.size();
}

std::string compress(const std::string& plain, int level, int strategy = Z_DEFAULT_STRATEGY,
                     int window_bits = 15) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, strategy);
  std::string out(deflateBound(&z, static_cast<uLong>(plain.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string text(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"castle ", "dragon ", "sword ", "the ",  "of ",
                                       "map\r\n", "level ",  "42 ",    "tile ", "a "};
  std::string s;
  uint32_t state = seed;
  while (s.size() < n) {
    state = state * 1664525u + 1013904223u;
    s += kWords[(state >> 16) % 10];
  }
  s.resize(n);
  return s;
}

// The zlib header with a new first byte and a check byte that fits it.
std::string with_header(std::string stream, uint8_t cmf, uint8_t flags) {
  stream[0] = static_cast<char>(cmf);
  unsigned flg = flags & 0xE0u;
  unsigned rest = (cmf << 8 | flg) % 31;
  if (rest != 0) flg += 31 - rest;
  stream[1] = static_cast<char>(flg);
  return stream;
}

// Bits of a deflate stream, least significant first; Huffman codes go most significant first.
class Bits {
 public:
  Bits& put(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bit((value >> i) & 1);
    return *this;
  }
  Bits& code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) bit((code >> i) & 1);
    return *this;
  }
  std::string bytes() const { return data_; }

 private:
  void bit(uint32_t b) {
    if (used_ == 0) data_ += '\0';
    data_.back() = static_cast<char>(data_.back() | b << used_);
    used_ = (used_ + 1) % 8;
  }
  std::string data_;
  int used_ = 0;
};

TEST(InflateDifferential, ValidStreamsDecodeToTheSameBytes) {
  if (!fast_inflate_built()) GTEST_SKIP() << "built with zlib's inflate only";
  const std::string big = text(3'000'000, 1);
  // zlib keeps its 32 KiB window whatever smaller one a header declares.
  const std::string twice = pattern(20'000, 12) + pattern(20'000, 12);
  const std::string mixed = pattern(200'000, 2) + text(200'000, 3) + std::string(70'000, 'z');
  struct Case {
    const char* what;
    std::string data;
    std::string plain;
  } cases[] = {
      {"empty", zlib_compress(""), ""},
      {"one byte", zlib_compress("x"), "x"},
      {"stored blocks", compress(mixed, 0), mixed},
      {"fastest", compress(mixed, 1), mixed},
      {"default", compress(mixed, 6), mixed},
      {"best", compress(big, 9), big},
      {"Huffman only", compress(mixed, 6, Z_HUFFMAN_ONLY), mixed},
      {"run lengths", compress(mixed, 6, Z_RLE), mixed},
      {"fixed codes", compress(mixed, 6, Z_FIXED), mixed},
      {"a window of 512 bytes", compress(mixed, 6, Z_DEFAULT_STRATEGY, 9), mixed},
      {"distances beyond the window the header declares", with_header(compress(twice, 9), 0x08, 0),
       twice},
      {"output 400 times its input", zlib_compress(std::string(3'000'000, 'q')),
       std::string(3'000'000, 'q')},
  };
  for (const Case& c : cases) expect_same(c.what, c.data, c.plain);
}

TEST(InflateDifferential, StreamsBackToBackInOneCopy) {
  if (!fast_inflate_built()) GTEST_SKIP() << "built with zlib's inflate only";
  // A stream ends inside a chunk: the rest of that chunk is not used, and the next stream
  // starts with the next chunk.
  std::string first = compress(pattern(5000, 4), 0);
  first += pattern(8000 - first.size(), 5);
  const std::string second = zlib_compress(text(100'000, 6));
  const std::string third = compress(text(20'000, 7), 0, Z_DEFAULT_STRATEGY, 10);
  std::string padded_second = second + std::string(8000 - second.size() % 8000, '\0');
  expect_same("three streams", first + padded_second + third,
              pattern(5000, 4) + text(100'000, 6) + text(20'000, 7));
  expect_same("a stream and bytes after it in its chunk", zlib_compress("abc") + "trailing",
              std::string("abc"));
  expect_same("a later chunk without a stream", first + "trailing", std::nullopt);
}

TEST(InflateDifferential, DamagedStreamsGetTheSameVerdict) {
  if (!fast_inflate_built()) GTEST_SKIP() << "built with zlib's inflate only";
  const std::string plain = text(60'000, 8);
  const std::string good = zlib_compress(plain);
  std::string bad_sum = good;
  bad_sum.back() = static_cast<char>(bad_sum.back() ^ 1);
  // A literal, then a match 7 bytes back: beyond the start of the output.
  const std::string far_back = "\x78\x9C" +
                               Bits()
                                   .put(1, 1)
                                   .put(1, 2)
                                   .code(0x30 + 'a', 8)
                                   .code(1, 7)
                                   .code(5, 5)
                                   .put(0, 1)
                                   .code(0, 7)
                                   .bytes() +
                               Bytes().be32(0).data();
  // A block of the reserved type.
  const std::string reserved = "\x78\x9C" + Bits().put(1, 1).put(3, 2).put(0, 5).bytes();
  // Stored block lengths that do not match.
  const std::string lengths =
      Bytes().u8(0x78).u8(0x01).u8(0x01).le16(5).le16(5).str("abcde").data();
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"not deflate", with_header(good, 0x77, 0)},
      {"a header check that fails",
       std::string(1, good[0]) + static_cast<char>(good[1] ^ 1) + good.substr(2)},
      {"a window larger than 32 KiB", with_header(good, 0x88, 0)},
      {"a preset dictionary", with_header(good, 0x78, 0x20)},
      {"a wrong checksum", bad_sum},
      {"a distance beyond the output", far_back},
      {"a reserved block type", reserved},
      {"stored lengths that disagree", lengths},
      {"not zlib data at all", pattern(3000, 9)},
  };
  for (const Case& c : cases) expect_same(c.what, c.data, std::nullopt);
}

TEST(InflateDifferential, CutAndFlippedStreams) {
  if (!fast_inflate_built()) GTEST_SKIP() << "built with zlib's inflate only";
  const std::string plain = text(20'000, 10) + pattern(10'000, 11);
  const std::string good = zlib_compress(plain);
  for (size_t cut : {size_t{1}, size_t{2}, size_t{3}, size_t{100}, good.size() / 2, good.size() - 5,
                     good.size() - 4, good.size() - 1}) {
    Outcome fast = copy_through(good.substr(0, cut), false);
    Outcome zlib = copy_through(good.substr(0, cut), true);
    SCOPED_TRACE("cut to " + std::to_string(cut));
    EXPECT_TRUE(fast.failed);
    EXPECT_TRUE(zlib.failed);
    EXPECT_EQ(fast.log, zlib.log);
    EXPECT_TRUE(is_prefix(fast.out, plain)) << "what is written of a cut stream is correct";
    EXPECT_TRUE(is_prefix(zlib.out, plain));
  }
  // One damaged byte anywhere: whatever either decoder makes of it, the verdict is the
  // same and the bytes agree.
  uint32_t state = 99;
  for (int i = 0; i < 150; ++i) {
    state = state * 1664525u + 1013904223u;
    size_t at = (state >> 8) % good.size();
    std::string damaged = good;
    damaged[at] = static_cast<char>(damaged[at] ^ (1 + (state >> 28)));
    SCOPED_TRACE("byte " + std::to_string(at));
    Outcome fast = copy_through(damaged, false);
    Outcome zlib = copy_through(damaged, true);
    EXPECT_EQ(fast.failed, zlib.failed);
    EXPECT_EQ(fast.log, zlib.log);
    const bool fast_shorter = fast.out.size() <= zlib.out.size();
    EXPECT_TRUE(fast_shorter ? is_prefix(fast.out, zlib.out) : is_prefix(zlib.out, fast.out))
        << "ISA-L wrote " << fast.out.size() << " bytes, zlib " << zlib.out.size();
  }
}

}  // namespace
}  // namespace kestrax
