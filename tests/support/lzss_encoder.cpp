/*
 * Turns plain bytes into an LZSS stream and back. The greedy encoder looks up earlier places that
 * begin with the same three bytes through hash chains, then hands each literal or reference to
 * LzssWriter, which places the flag bytes. The decoder replays a stream into a ring of 4096 slots,
 * so encoder positions must be ring slots and not distances.
 */
#include "support/lzss_encoder.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace kestrax::test {

namespace {

constexpr uint32_t kWindow = 4096;
constexpr uint32_t kStart = 0xFEE;
constexpr uint32_t kMaxLength = 18;
// Window slots 4060..4077 are written last (by output bytes 4078..4095), so before that
// they still hold the initial spaces.
constexpr uint16_t kInitialSpaces = kStart - kMaxLength;

// Needs three bytes from i on. Different triples can share a value, as just the low five bits of
// the first byte survive; that costs a wasted candidate, because the match loop compares the real
// bytes.
uint32_t hash3(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  return (b(0) << 10 ^ b(1) << 5 ^ b(2)) & 0x7FFF;
}

}  // namespace

void LzssWriter::next_flag(bool literal) {
  // A flag byte is opened when an item needs it, so a stream never ends in an unused one. Its
  // index is kept because data_ may move as it grows.
  if (bit_ == 8) {
    flag_at_ = data_.size();
    data_.push_back(0);
    bit_ = 0;
  }
  if (literal) data_[flag_at_] = static_cast<char>(data_[flag_at_] | 1 << bit_);
  ++bit_;
}

LzssWriter& LzssWriter::literal(uint8_t byte) {
  next_flag(true);
  data_.push_back(static_cast<char>(byte));
  return *this;
}

LzssWriter& LzssWriter::reference(uint16_t position, uint8_t length) {
  if (position >= kWindow || length < 3 || length > kMaxLength) {
    throw std::invalid_argument("LZSS reference out of range");
  }
  next_flag(false);
  data_.push_back(static_cast<char>(position & 0xFF));
  // Position 0xFEE with length 18 gives the bytes 0xEE and 0xFF: the high nibble is position bits
  // 8..11, the low one length - 3.
  data_.push_back(static_cast<char>((position >> 4 & 0xF0) | (length - 3)));
  return *this;
}

std::string lzss_encode(std::string_view plain) {
  LzssWriter w;
  std::vector<int64_t> head(0x8000, -1);
  std::vector<int64_t> previous(plain.size(), -1);
  auto insert = [&](size_t i) {
    if (i + 3 > plain.size()) return;
    uint32_t h = hash3(plain, i);
    previous[i] = head[h];
    head[h] = static_cast<int64_t>(i);
  };
  size_t i = 0;
  while (i < plain.size()) {
    size_t limit = std::min<size_t>(kMaxLength, plain.size() - i);
    size_t best = 0;
    uint16_t best_position = 0;
    if (limit >= 3) {
      int candidates = 64;
      for (int64_t j = head[hash3(plain, i)]; j >= 0 && candidates-- > 0; j = previous[j]) {
        // Farther back the slot has been overwritten since.
        if (i - static_cast<size_t>(j) >= kWindow) break;
        // The match may run past i into bytes it produces itself: "aaaa" becomes one literal and a
        // reference of length 3 to the slot just written.
        size_t n = 0;
        while (n < limit && plain[j + n] == plain[i + n]) ++n;
        if (n > best) {
          best = n;
          // Output byte j lands in this slot; byte 18 wraps round to slot 0.
          best_position = static_cast<uint16_t>((kStart + j) % kWindow);
        }
      }
      size_t spaces = 0;
      while (spaces < limit && plain[i + spaces] == ' ') ++spaces;
      if (i + kMaxLength <= kStart && spaces > best) {
        best = spaces;
        best_position = kInitialSpaces;
      }
    }
    size_t n = 1;
    if (best >= 3) {
      w.reference(best_position, static_cast<uint8_t>(best));
      n = best;
    } else {
      w.literal(static_cast<uint8_t>(plain[i]));
    }
    // Positions inside a match are entered too, so later matches can start there.
    for (size_t k = 0; k < n; ++k) insert(i + k);
    i += n;
  }
  return w.data();
}

std::string lzss_literals(std::string_view plain) {
  LzssWriter w;
  for (char c : plain) w.literal(static_cast<uint8_t>(c));
  return w.data();
}

std::string lzss_decode(std::string_view stream) {
  std::string window(kWindow, ' '), out;
  uint32_t at = kStart;
  auto put = [&](char c) {
    out += c;
    window[at] = c;
    at = (at + 1) % kWindow;
  };
  size_t i = 0;
  while (i < stream.size()) {
    uint8_t flags = static_cast<uint8_t>(stream[i++]);
    for (int bit = 0; bit < 8 && i < stream.size(); ++bit) {
      if (flags >> bit & 1) {
        put(stream[i++]);
        continue;
      }
      if (i + 2 > stream.size()) return out;
      uint8_t low = static_cast<uint8_t>(stream[i]), high = static_cast<uint8_t>(stream[i + 1]);
      i += 2;
      uint32_t position = low | (high & 0xF0u) << 4;
      // Each byte is stored before the next is read, which lets a reference repeat its own output.
      for (uint32_t k = 0; k < (high & 0x0Fu) + 3; ++k) put(window[(position + k) % kWindow]);
    }
  }
  return out;
}

}  // namespace kestrax::test
