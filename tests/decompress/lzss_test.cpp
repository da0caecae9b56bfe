#include "decompress/lzss.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrax {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Greedy encoder that models the decoder's window exactly (spaces at the start, writes
// from 0xFEE, a reference may overlap the bytes it is producing), so its references can
// reach into the initial spaces and just behind the write position.
Bytes encode(const Bytes& data) {
  std::array<uint8_t, 4096> window;
  window.fill(' ');
  unsigned write_pos = 0xFEE;
  Bytes out;
  size_t flag_at = 0;
  int bit = 8;
  size_t i = 0;
  while (i < data.size()) {
    if (bit == 8) {
      flag_at = out.size();
      out.push_back(0);
      bit = 0;
    }
    const unsigned max_len = static_cast<unsigned>(std::min<size_t>(18, data.size() - i));
    unsigned best_len = 0;
    unsigned best_pos = 0;
    for (unsigned c = 0; c < 4096 && best_len < max_len; ++c) {
      unsigned len = 0;
      while (len < max_len) {
        const unsigned r = (c + len) & 0xFFF;
        const unsigned ahead = (r - write_pos) & 0xFFF;  // written earlier by this reference?
        const uint8_t b = ahead < len ? data[i + ahead] : window[r];
        if (b != data[i + len]) break;
        ++len;
      }
      if (len > best_len) {
        best_len = len;
        best_pos = c;
      }
    }
    unsigned n = 1;
    if (best_len >= 3) {
      out.push_back(static_cast<uint8_t>(best_pos & 0xFF));
      out.push_back(static_cast<uint8_t>(((best_pos >> 4) & 0xF0) | (best_len - 3)));
      n = best_len;
    } else {
      out[flag_at] = static_cast<uint8_t>(out[flag_at] | (1u << bit));
      out.push_back(data[i]);
    }
    for (unsigned k = 0; k < n; ++k) {
      window[write_pos] = data[i + k];
      write_pos = (write_pos + 1) & 0xFFF;
    }
    i += n;
    ++bit;
  }
  return out;
}

struct Lcg {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

// Words with repeats near and far (beyond the window), line breaks and the odd raw byte.
Bytes make_text(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"the ",        "window ",    "of ",   "spaces ",
                                       "container ",  "reference ", "flag ", "byte ",
                                       "literal\r\n", "KESTRAX "};
  Lcg rng{seed};
  Bytes out;
  while (out.size() < n) {
    if (rng.next() % 16 == 0) {
      out.push_back(static_cast<uint8_t>(rng.next()));
    } else {
      const std::string w = kWords[rng.next() % std::size(kWords)];
      out.insert(out.end(), w.begin(), w.end());
    }
  }
  out.resize(n);
  return out;
}

// Long runs (overlapping references of maximal length), including runs of spaces that
// match the initial window, and of 0x00 and 0xFF.
Bytes make_runs(size_t n, uint32_t seed) {
  static const uint8_t kRunBytes[] = {' ', 0x00, 0xFF, 'a'};
  Lcg rng{seed};
  Bytes out(40, ' ');
  while (out.size() < n) {
    out.insert(out.end(), 1 + rng.next() % 60, kRunBytes[rng.next() % std::size(kRunBytes)]);
    out.push_back(static_cast<uint8_t>(rng.next()));
  }
  out.resize(n);
  return out;
}

Bytes make_noise(size_t n, uint32_t seed) {
  Lcg rng{seed};
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng.next());
  return out;
}

Bytes run_block(const Bytes& in, uint16_t capacity = 0xFFFF) {
  std::array<uint8_t, 4096> work;
  work.fill(0xAB);  // the decoder must clear its window itself
  Bytes out(capacity);
  const uint16_t n =
      decode_block(out.data(), capacity, in.data(), static_cast<uint16_t>(in.size()), work.data());
  out.resize(n);
  return out;
}

struct StreamResult {
  Bytes out;
  bool ended = false;
  size_t consumed = 0;  // offset of next_in into the input when the decoder stopped
};

// Drives the decoder like the copy adapter: input in chunks of at most in_chunk bytes
// (member followed by `trailing` bytes that do not belong to it), output space out_space.
StreamResult run_member(LzssDecoder& d, DecompressionStream& s, const Bytes& member,
                        size_t in_chunk, size_t out_space, const Bytes& trailing = {}) {
  const Bytes input = concat(member, trailing);
  StreamResult r;
  Bytes buf(out_space);
  size_t fed = 0;
  s.member_remaining = static_cast<uint32_t>(member.size());
  s.next_in = input.data();
  s.avail_in = 0;
  for (;;) {
    if (s.avail_in == 0 && fed < input.size()) {
      const size_t n = std::min(in_chunk, input.size() - fed);
      s.next_in = input.data() + fed;
      s.avail_in = static_cast<uint16_t>(n);
      fed += n;
    }
    s.next_out = buf.data();
    s.avail_out = static_cast<uint16_t>(out_space);
    const int rc = d.step(s);
    r.out.insert(r.out.end(), buf.begin(), buf.begin() + (out_space - s.avail_out));
    if (rc == kDecoderStreamEnd) {
      r.ended = true;
      break;
    }
    if (rc != kDecoderOk) {
      ADD_FAILURE() << "step returned " << rc;
      break;
    }
    if (s.avail_in != 0 && s.avail_out != 0) {
      ADD_FAILURE() << "step stopped with input and output space left";
      break;
    }
    if (s.avail_in == 0 && fed == input.size() && s.avail_out != 0) break;  // starved
  }
  r.consumed = static_cast<size_t>(s.next_in - input.data());
  return r;
}

StreamResult run_fresh(const Bytes& member, size_t in_chunk, size_t out_space) {
  LzssDecoder d;
  DecompressionStream s;
  EXPECT_EQ(d.init(s), kDecoderOk);
  StreamResult r = run_member(d, s, member, in_chunk, out_space);
  EXPECT_EQ(s.total_in, r.consumed);
  EXPECT_EQ(s.total_out, r.out.size());
  d.release();
  return r;
}

// Sixteen literal bytes 1..16, which fill window positions 4078..4093.
const Bytes kSixteen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const Bytes kSixteenLiterals = concat(concat({0xFF}, Bytes(kSixteen.begin(), kSixteen.begin() + 8)),
                                      concat({0xFF}, Bytes(kSixteen.begin() + 8, kSixteen.end())));

struct BitStreamCase {
  const char* name;
  Bytes member;
  Bytes expected;
};

TEST(Lzss, BitStreamCasesDecodeAlikeEveryWay) {
  const BitStreamCase cases[] = {
      {"eight literals",
       {0xFF, 0x00, 0x41, 0xFF, 0x20, 0x80, 0x7F, 0x0D, 0x0A},
       {0x00, 0x41, 0xFF, 0x20, 0x80, 0x7F, 0x0D, 0x0A}},
      {"reference into the initial spaces", {0x00, 0x00, 0x0F}, Bytes(18, ' ')},
      {"reference just behind the write position", {0x01, 0x41, 0xEE, 0xF0}, bytes_of("AAAA")},
      {"write position wraps to 0", concat(kSixteenLiterals, {0x07, 'q', 'r', 'Z', 0x00, 0x00}),
       concat(kSixteen, bytes_of("qrZZZZ"))},
      {"reference wraps from 4095 to 0, in a short last group",
       concat(kSixteenLiterals, {0x0F, 'q', 'r', 's', 't', 0xFF, 0xF0}),
       concat(kSixteen, bytes_of("qrstrst"))},
      {"reference at the write position reads the oldest byte",
       {0x01, 0x41, 0xEF, 0xF0},
       bytes_of("A   ")},
      {"second group read after eight items",
       {0x7F, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0xF1, 0xF1, 0x01, 'z'},
       bytes_of("abcdefgdefgz")},
      {"member ends inside a reference", {0x01, 0x41, 0xEE}, bytes_of("A")},
      {"member ends after a flag byte", {0x01}, {}},
      {"zero-byte member", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_block(c.member), c.expected);
    for (const auto& [in_chunk, out_space] : {std::pair<size_t, size_t>{0xFFFF, 0xFFFF}, {1, 1}}) {
      SCOPED_TRACE(testing::Message() << "chunks " << in_chunk << "/" << out_space);
      const StreamResult r = run_fresh(c.member, in_chunk, out_space);
      EXPECT_TRUE(r.ended);
      EXPECT_EQ(r.out, c.expected);
      EXPECT_EQ(r.consumed, c.member.size());
    }
  }
}

// Every way of feeding the decoder, down to one byte of input and one byte of output
// space per call (a stop at each request and each output), gives the same bytes.
TEST(Lzss, ChunkingNeverChangesTheOutput) {
  struct Data {
    const char* name;
    Bytes plain;
  };
  const Data data[] = {
      {"text beyond the window", make_text(6000, 1)},
      {"runs", make_runs(3000, 2)},
      {"noise", make_noise(1500, 3)},
  };
  const std::pair<size_t, size_t> shapes[] = {{0xFFFF, 0xFFFF}, {1, 1}, {1, 0xFFFF}, {0xFFFF, 1},
                                              {8000, 8000},     {7, 5}, {2, 17}};
  const Bytes trailing = {0x00, 0x00, 0x0F, 0xFF};  // would decode if wrongly consumed
  for (const auto& d : data) {
    SCOPED_TRACE(d.name);
    const Bytes member = encode(d.plain);
    ASSERT_LE(member.size(), 0xFFFFu);
    EXPECT_EQ(run_block(member), d.plain);
    for (const auto& [in_chunk, out_space] : shapes) {
      SCOPED_TRACE(testing::Message() << "chunks " << in_chunk << "/" << out_space);
      LzssDecoder dec;
      DecompressionStream s;
      ASSERT_EQ(dec.init(s), kDecoderOk);
      const StreamResult r = run_member(dec, s, member, in_chunk, out_space, trailing);
      EXPECT_TRUE(r.ended);
      EXPECT_EQ(r.out, d.plain);
      EXPECT_EQ(r.consumed, member.size());
      EXPECT_EQ(s.member_remaining, 0u);
      EXPECT_EQ(s.total_in, member.size());
      EXPECT_EQ(s.total_out, d.plain.size());
    }
  }
}

TEST(Lzss, EndOfMemberComesOnlyAfterTheLastByte) {
  // The member ends right after a reference of 18 bytes; each step may output one byte.
  const Bytes member = {0x01, 'x', 0xEE, 0xFF};
  LzssDecoder d;
  DecompressionStream s;
  ASSERT_EQ(d.init(s), kDecoderOk);
  s.next_in = member.data();
  s.avail_in = static_cast<uint16_t>(member.size());
  s.member_remaining = static_cast<uint32_t>(member.size());
  uint8_t b = 0;
  for (int i = 0; i < 19; ++i) {
    s.next_out = &b;
    s.avail_out = 1;
    const int rc = d.step(s);
    ASSERT_EQ(s.avail_out, 0) << "byte " << i;
    EXPECT_EQ(b, 'x');
    ASSERT_EQ(rc, i < 18 ? kDecoderOk : kDecoderStreamEnd) << "byte " << i;
  }
  EXPECT_EQ(s.total_out, 19u);
}

// Each new member starts with a window of spaces, the write position at 0xFEE and no flag
// bits left over, whether the decoder is reset or released and initialised again.
TEST(Lzss, NextMemberStartsFresh) {
  // 27 literals 'k': positions 4078..4095 and 0..8 dirty, write position 9, and the last
  // group short, so flag bits remain.
  Bytes first;
  for (int g = 0; g < 3; ++g) first = concat(first, {0xFF, 'k', 'k', 'k', 'k', 'k', 'k', 'k', 'k'});
  first = concat(first, {0x07, 'k', 'k', 'k'});
  // 'A' at 4078, a reference to it, then 18 bytes from position 0.
  const Bytes second = {0x01, 'A', 0xEE, 0xF0, 0x00, 0x0F};
  const Bytes second_plain = concat(bytes_of("AAAA"), Bytes(18, ' '));

  for (const bool via_reset : {true, false}) {
    SCOPED_TRACE(via_reset ? "reset" : "release and init");
    LzssDecoder d;
    DecompressionStream s;
    ASSERT_EQ(d.init(s), kDecoderOk);
    const StreamResult r1 = run_member(d, s, first, 5, 4);
    ASSERT_TRUE(r1.ended);
    ASSERT_EQ(r1.out, Bytes(27, 'k'));
    if (via_reset) {
      ASSERT_EQ(d.reset(s), kDecoderOk);
    } else {
      d.release();
      ASSERT_EQ(d.init(s), kDecoderOk);
    }
    EXPECT_EQ(s.total_out, 0u);
    EXPECT_EQ(s.total_in, first.size());
    const StreamResult r2 = run_member(d, s, second, 3, 7);
    EXPECT_TRUE(r2.ended);
    EXPECT_EQ(r2.out, second_plain);
    EXPECT_EQ(s.total_in, first.size() + second.size());
    EXPECT_EQ(s.total_out, second_plain.size());
  }
}

// A reset while a member is suspended drops what was pending: the rest of a reference,
// or a literal waiting for output space.
TEST(Lzss, ResetAbandonsASuspendedMember) {
  struct Case {
    const char* name;
    Bytes member;
    uint16_t out_space;
  };
  const Case cases[] = {
      {"inside a reference", {0x00, 0x00, 0x0F}, 4},
      {"at a pending literal", {0xFF, 'x', 'y'}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LzssDecoder d;
    DecompressionStream s;
    ASSERT_EQ(d.init(s), kDecoderOk);
    Bytes buf(c.out_space);
    s.next_in = c.member.data();
    s.avail_in = static_cast<uint16_t>(c.member.size());
    s.member_remaining = s.avail_in;
    s.next_out = buf.data();
    s.avail_out = c.out_space;
    ASSERT_EQ(d.step(s), kDecoderOk);
    ASSERT_EQ(s.avail_out, 0);
    ASSERT_EQ(d.reset(s), kDecoderOk);
    const StreamResult r = run_member(d, s, {0x01, 'A', 0xEE, 0xF0}, 100, 100);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.out, bytes_of("AAAA"));
  }
}

// A stateful unscrambler: XOR with a key that depends on the byte's place in the stream.
struct PositionKey {
  uint32_t count = 0;
  static uint8_t apply(void* ctx, uint8_t b) {
    auto* k = static_cast<PositionKey*>(ctx);
    return static_cast<uint8_t>(b ^ (k->count++ * 37u + 11u));
  }
  static void apply_span(void* ctx, const uint8_t* in, uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = apply(ctx, in[i]);
  }
};

Bytes scramble(const Bytes& in) {
  PositionKey k;
  Bytes out(in);
  for (auto& b : out) b = PositionKey::apply(&k, b);
  return out;
}

TEST(Lzss, InputTransformSeesEveryCompressedByteOnce) {
  // Flipping bit 1 changes the outcome of the flag byte, the literal and both reference
  // bytes, so skipping the transform for any of them shows.
  {
    const Bytes scrambled = {0x03, 0x43, 0xEC, 0xF2};
    LzssDecoder d;
    DecompressionStream s;
    ASSERT_EQ(d.init(s), kDecoderOk);
    d.set_input_transform(
        {[](void*, uint8_t b) { return static_cast<uint8_t>(b ^ 0x02); }, nullptr});
    const StreamResult r = run_member(d, s, scrambled, 1, 1);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.out, bytes_of("AAAA"));
  }
  // A stateful transform over a real member, split finely, and kept across a reset.
  const Bytes plain = make_text(3000, 7);
  const Bytes scrambled = scramble(encode(plain));
  PositionKey key;
  LzssDecoder d;
  DecompressionStream s;
  ASSERT_EQ(d.init(s), kDecoderOk);
  d.set_input_transform({&PositionKey::apply, &key});
  for (const auto& [in_chunk, out_space] : {std::pair<size_t, size_t>{1, 1}, {8000, 8000}}) {
    SCOPED_TRACE(testing::Message() << "chunks " << in_chunk << "/" << out_space);
    key.count = 0;  // the reader restarts its key for each file
    const StreamResult r = run_member(d, s, scrambled, in_chunk, out_space);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.out, plain);
    EXPECT_EQ(key.count, scrambled.size());
    ASSERT_EQ(d.reset(s), kDecoderOk);
  }
}

TEST(Lzss, ATransformOverSpansSeesEveryByteOnceWhereverTheStepsStop) {
  // Members long enough that steps unscramble runs of bytes in one call, decoded with
  // the input chunks and output spaces a copy uses and with awkward ones.
  const Bytes plain = make_text(200'000, 12);
  const Bytes scrambled = scramble(encode(plain));
  PositionKey key;
  LzssDecoder d;
  DecompressionStream s;
  ASSERT_EQ(d.init(s), kDecoderOk);
  d.set_input_transform({&PositionKey::apply, &key, &PositionKey::apply_span});
  for (const auto& [in_chunk, out_space] : {std::pair<size_t, size_t>{8000, 32768},
                                            {8000, 8000},
                                            {8000, 65535},
                                            {613, 60000},
                                            {65535, 1000},
                                            {7, 700}}) {
    SCOPED_TRACE(testing::Message() << "chunks " << in_chunk << "/" << out_space);
    key.count = 0;
    const StreamResult r = run_member(d, s, scrambled, in_chunk, out_space);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.out, plain);
    EXPECT_EQ(key.count, scrambled.size());
    ASSERT_EQ(d.reset(s), kDecoderOk);
  }
}

TEST(Lzss, DecodeBlockStopsAtItsCapacity) {
  const Bytes plain = make_text(1500, 11);
  const Bytes member = encode(plain);
  std::array<uint8_t, 4096> work;
  for (size_t cap = 0; cap <= plain.size() + 2; ++cap) {
    SCOPED_TRACE(testing::Message() << "capacity " << cap);
    Bytes out(cap + 8, 0xCC);
    const uint16_t n = decode_block(out.data(), static_cast<uint16_t>(cap), member.data(),
                                    static_cast<uint16_t>(member.size()), work.data());
    const size_t expected = std::min(cap, plain.size());
    ASSERT_EQ(n, expected);
    ASSERT_TRUE(std::equal(plain.begin(), plain.begin() + n, out.begin()));
    ASSERT_TRUE(std::all_of(out.begin() + n, out.end(), [](uint8_t b) { return b == 0xCC; }));
  }
}

}  // namespace
}  // namespace kestrax
