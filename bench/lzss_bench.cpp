// LZSS decoding speed: the one-shot block decoder against the streaming decoder driven the
// way the copy adapter drives it (8000-byte input chunks, 8000-byte output buffer), over
// the same compressed blocks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decompress/lzss.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kPlainSize = 4 << 20;
constexpr size_t kBlockSize = 0xFFFF;  // the largest block decode_block can produce
constexpr size_t kChunk = 8000;

struct Lcg {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

// Text-like data: words from a vocabulary with a skewed frequency, numbers, punctuation
// and line breaks, so matches are frequent but short and the distances vary.
Bytes make_text(size_t n) {
  Lcg rng{12345};
  static const char* const kSyllables[] = {"ka", "re", "to", "mi",  "ste", "ar", "on", "qu",
                                           "ix", "el", "an", "der", "pa",  "lo", "un", "sh"};
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    const int syllables = 1 + static_cast<int>(rng.next() % 4);
    for (int k = 0; k < syllables; ++k) w += kSyllables[rng.next() % std::size(kSyllables)];
    vocabulary.push_back(w);
  }
  Bytes out;
  out.reserve(n + 64);
  while (out.size() < n) {
    const uint32_t r = rng.next();
    std::string token;
    if (r % 23 == 0) {
      token = std::to_string(rng.next() % 100000);
    } else {
      // Squaring a uniform index favours the front of the vocabulary.
      const uint64_t u = rng.next() % 1000;
      token = vocabulary[(u * u * vocabulary.size()) / 1000000];
    }
    token += (r % 17 == 0) ? ".\r\n" : (r % 7 == 0) ? ", " : " ";
    out.insert(out.end(), token.begin(), token.end());
  }
  out.resize(n);
  return out;
}

// Greedy encoder with hash chains over the block; a match may reach back 4096 bytes and
// overlap the bytes it produces, exactly as the decoder's window allows.
Bytes encode_block(const uint8_t* data, size_t n) {
  constexpr unsigned kHashBits = 14;
  constexpr int kMaxChain = 48;
  std::vector<int32_t> head(1u << kHashBits, -1);
  std::vector<int32_t> prev(n, -1);
  auto hash = [&](size_t i) {
    const uint32_t v = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
  };
  auto insert = [&](size_t i) {
    if (i + 2 >= n) return;
    const uint32_t h = hash(i);
    prev[i] = head[h];
    head[h] = static_cast<int32_t>(i);
  };

  Bytes out;
  size_t flag_at = 0;
  int bit = 8;
  size_t i = 0;
  while (i < n) {
    if (bit == 8) {
      flag_at = out.size();
      out.push_back(0);
      bit = 0;
    }
    const size_t max_len = std::min<size_t>(18, n - i);
    size_t best_len = 0;
    size_t best_src = 0;
    if (max_len >= 3) {
      int32_t j = head[hash(i)];
      for (int chain = 0; j >= 0 && i - j <= 4096 && chain < kMaxChain; ++chain, j = prev[j]) {
        size_t len = 0;
        while (len < max_len && data[j + len] == data[i + len]) ++len;
        if (len > best_len) {
          best_len = len;
          best_src = static_cast<size_t>(j);
          if (len == max_len) break;
        }
      }
    }
    size_t advance = 1;
    if (best_len >= 3) {
      // data[k] of the block sits at window position 0xFEE + k.
      const unsigned pos = static_cast<unsigned>((0xFEE + best_src) & 0xFFF);
      out.push_back(static_cast<uint8_t>(pos & 0xFF));
      out.push_back(static_cast<uint8_t>(((pos >> 4) & 0xF0) | (best_len - 3)));
      advance = best_len;
    } else {
      out[flag_at] = static_cast<uint8_t>(out[flag_at] | (1u << bit));
      out.push_back(data[i]);
    }
    for (size_t k = 0; k < advance; ++k) insert(i + k);
    i += advance;
    ++bit;
  }
  return out;
}

struct Corpus {
  Bytes plain;
  std::vector<Bytes> blocks;  // compressed, one per kBlockSize of plain data
  size_t compressed_size = 0;
};

// Streams one member through the decoder as the copy adapter does; returns bytes decoded.
size_t stream_member(kestrax::LzssDecoder& d, kestrax::DecompressionStream& s, const Bytes& block,
                     uint8_t* out_buf, Bytes* sink) {
  size_t produced = 0;
  size_t offset = 0;
  s.member_remaining = static_cast<uint32_t>(block.size());
  for (;;) {
    const size_t n = std::min(kChunk, block.size() - offset);
    s.next_in = block.data() + offset;
    s.avail_in = static_cast<uint16_t>(n);
    offset += n;
    const bool last = offset == block.size();
    int rc;
    do {
      s.next_out = out_buf;
      s.avail_out = static_cast<uint16_t>(kChunk);
      rc = d.step(s);
      const size_t got = kChunk - s.avail_out;
      if (sink) sink->insert(sink->end(), out_buf, out_buf + got);
      produced += got;
      benchmark::DoNotOptimize(out_buf);
    } while (rc == kestrax::kDecoderOk && (s.avail_in != 0 || last));
    if (rc == kestrax::kDecoderStreamEnd) {
      d.reset(s);
      return produced;
    }
  }
}

const Corpus& corpus() {
  static const Corpus made = [] {
    Corpus c;
    c.plain = make_text(kPlainSize);
    for (size_t off = 0; off < c.plain.size(); off += kBlockSize) {
      const size_t n = std::min(kBlockSize, c.plain.size() - off);
      c.blocks.push_back(encode_block(c.plain.data() + off, n));
      if (c.blocks.back().size() > 0xFFFF) {
        std::fprintf(stderr, "block too large for decode_block\n");
        std::abort();
      }
      c.compressed_size += c.blocks.back().size();
    }
    // Both decoders must reproduce the data, or the timings mean nothing.
    Bytes work(kestrax::kLzssWindowSize);
    Bytes out(kBlockSize);
    Bytes one_shot;
    for (const auto& b : c.blocks) {
      const uint16_t n =
          kestrax::decode_block(out.data(), static_cast<uint16_t>(kBlockSize), b.data(),
                                static_cast<uint16_t>(b.size()), work.data());
      one_shot.insert(one_shot.end(), out.begin(), out.begin() + n);
    }
    kestrax::LzssDecoder d;
    kestrax::DecompressionStream s;
    Bytes streamed;
    Bytes buf(kChunk);
    if (d.init(s) != kestrax::kDecoderOk) std::abort();
    for (const auto& b : c.blocks) stream_member(d, s, b, buf.data(), &streamed);
    if (one_shot != c.plain || streamed != c.plain) {
      std::fprintf(stderr, "decoders disagree with the data\n");
      std::abort();
    }
    return c;
  }();
  return made;
}

void BM_LzssDecodeBlock(benchmark::State& state) {
  const Corpus& c = corpus();
  Bytes work(kestrax::kLzssWindowSize);
  Bytes out(kBlockSize);
  for (auto _ : state) {
    for (const auto& b : c.blocks) {
      const uint16_t n =
          kestrax::decode_block(out.data(), static_cast<uint16_t>(kBlockSize), b.data(),
                                static_cast<uint16_t>(b.size()), work.data());
      benchmark::DoNotOptimize(n);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.plain.size()));
  state.counters["compressed_fraction"] =
      static_cast<double>(c.compressed_size) / static_cast<double>(c.plain.size());
}
BENCHMARK(BM_LzssDecodeBlock);

void BM_LzssStreaming(benchmark::State& state) {
  const Corpus& c = corpus();
  kestrax::LzssDecoder d;
  kestrax::DecompressionStream s;
  Bytes buf(kChunk);
  if (d.init(s) != kestrax::kDecoderOk) {
    state.SkipWithError("no window");
    return;
  }
  for (auto _ : state) {
    size_t produced = 0;
    for (const auto& b : c.blocks) produced += stream_member(d, s, b, buf.data(), nullptr);
    benchmark::DoNotOptimize(produced);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.plain.size()));
}
BENCHMARK(BM_LzssStreaming);

}  // namespace
