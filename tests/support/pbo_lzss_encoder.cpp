/*
 * Encodes plain bytes by trying distances back from the current position, nearest first, and
 * writing a reference when at least three bytes match, else a literal. The two sums run over the
 * plain bytes and are independent of the encoder.
 */
#include "support/pbo_lzss_encoder.h"

#include <algorithm>

namespace kestrax::test {

namespace {

constexpr size_t kMaxDistance = 4095;
constexpr size_t kMaxLength = 18;

// The byte a reference reads: before the start there are spaces.
char at_or_space(std::string_view plain, int64_t i) {
  return i < 0 ? ' ' : plain[static_cast<size_t>(i)];
}

}  // namespace

std::string pbo_lzss_encode(std::string_view plain) {
  std::string out;
  size_t flag_at = 0;
  int bit = 8;
  size_t i = 0;
  while (i < plain.size()) {
    if (bit == 8) {
      flag_at = out.size();
      out.push_back(0);
      bit = 0;
    }
    const size_t longest = std::min(kMaxLength, plain.size() - i);
    size_t best = 0, best_distance = 0;
    // Past a distance of i + 18 every byte a reference reads lies before the start.
    const size_t farthest = std::min(kMaxDistance, i + kMaxLength);
    // The search ends at the first match of full length, and a tie keeps the nearer distance.
    for (size_t d = 1; d <= farthest && best < longest; ++d) {
      size_t n = 0;
      while (n < longest && at_or_space(plain, static_cast<int64_t>(i + n) -
                                                   static_cast<int64_t>(d)) == plain[i + n]) {
        ++n;
      }
      if (n > best) {
        best = n;
        best_distance = d;
      }
    }
    if (best >= 3) {
      // Distance 0x123 with length 5 is stored as 0x23, 0x12.
      out.push_back(static_cast<char>(best_distance & 0xFF));
      out.push_back(static_cast<char>((best_distance >> 4 & 0xF0) | (best - 3)));
      i += best;
    } else {
      out[flag_at] = static_cast<char>(out[flag_at] | 1 << bit);
      out.push_back(plain[i]);
      ++i;
    }
    ++bit;
  }
  return out;
}

uint32_t pbo_sum(std::string_view plain) {
  uint32_t sum = 0;
  for (char c : plain) sum += static_cast<uint8_t>(c);
  return sum;
}

uint32_t pbo_signed_sum(std::string_view plain) {
  uint32_t sum = 0;
  // The byte 0xFF adds 0xFFFFFFFF, which is -1 modulo 2^32, where pbo_sum adds 255.
  for (char c : plain) sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
  return sum;
}

}  // namespace kestrax::test
