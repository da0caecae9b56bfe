// LZSS as PBO files hold it: flag bytes read from bit 0 up (1 = literal byte, 0 = two-byte
// reference), each reference a 12-bit distance back from the output position and a length
// of 3..18, and spaces before the first output byte. The stream gives no end of its own:
// it ends when the output size is reached, even in the middle of a group or a reference.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrax {

class PboLzssDecoder {
 public:
  // A new stream that decodes to size bytes.
  void start(uint32_t size);
  // Decodes from the input into the output as far as both allow, and may be called again
  // with more input or output space at any point. Returns the input bytes used and adds
  // the bytes written to produced.
  size_t step(const uint8_t* in, size_t in_length, uint8_t* out, size_t out_capacity,
              size_t& produced);
  bool done() const { return remaining_ == 0; }
  // The sum of the bytes decoded so far, mod 2^32: of unsigned bytes, and of signed ones.
  uint32_t sum() const { return sum_; }
  uint32_t signed_sum() const { return signed_sum_; }

 private:
  enum class Want : uint8_t { kItem, kLiteral, kFirst, kSecond };

  void put(uint8_t byte, uint8_t* out, size_t& produced);

  static constexpr uint16_t kMask = 4095;
  // The last 4096 bytes of output, at their position modulo 4096.
  std::array<uint8_t, kMask + 1> window_{};
  uint32_t position_ = 0;  // bytes decoded
  uint32_t remaining_ = 0;
  Want want_ = Want::kItem;
  uint8_t flags_ = 0;
  uint8_t flag_bits_ = 0;  // flag bits of the current group not yet used
  uint8_t first_ = 0;      // a reference's first byte
  uint16_t distance_ = 0;
  uint8_t copy_left_ = 0;  // bytes of the reference in progress
  uint32_t sum_ = 0;
  uint32_t signed_sum_ = 0;
};

}  // namespace kestrax
