#include "decompress/pbo_lzss.h"

namespace kestrax {

void PboLzssDecoder::start(uint32_t size) {
  // A reference that reaches before the first byte finds the spaces that are never
  // overwritten while fewer than 4096 bytes are out.
  window_.fill(' ');
  position_ = 0;
  remaining_ = size;
  want_ = Want::kItem;
  flag_bits_ = 0;
  copy_left_ = 0;
  sum_ = 0;
  signed_sum_ = 0;
}

void PboLzssDecoder::put(uint8_t byte, uint8_t* out, size_t& produced) {
  window_[position_ & kMask] = byte;
  ++position_;
  out[produced++] = byte;
  sum_ += byte;
  signed_sum_ += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(byte)));
  --remaining_;
}

size_t PboLzssDecoder::step(const uint8_t* in, size_t in_length, uint8_t* out, size_t out_capacity,
                            size_t& produced) {
  size_t used = 0;
  while (remaining_ > 0) {
    if (copy_left_ > 0) {
      if (produced == out_capacity) break;
      // Read before the put, so that a distance below the length repeats the latest
      // bytes; a distance of 0 reaches a whole window back.
      put(window_[(position_ - distance_) & kMask], out, produced);
      --copy_left_;
      continue;
    }
    if (want_ == Want::kItem && flag_bits_ > 0) {
      want_ = (flags_ & 1) != 0 ? Want::kLiteral : Want::kFirst;
      flags_ >>= 1;
      --flag_bits_;
      continue;
    }
    if (want_ == Want::kLiteral && produced == out_capacity) break;
    if (used == in_length) break;
    uint8_t byte = in[used++];
    switch (want_) {
      case Want::kItem:  // the flag byte of the next group
        flags_ = byte;
        flag_bits_ = 8;
        break;
      case Want::kLiteral:
        put(byte, out, produced);
        want_ = Want::kItem;
        break;
      case Want::kFirst:
        first_ = byte;
        want_ = Want::kSecond;
        break;
      case Want::kSecond:
        distance_ = static_cast<uint16_t>(first_ | (byte & 0xF0) << 4);
        copy_left_ = static_cast<uint8_t>((byte & 0x0F) + 3);
        want_ = Want::kItem;
        break;
    }
  }
  return used;
}

}  // namespace kestrax
