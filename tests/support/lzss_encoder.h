// LZSS data for test fixtures: what the decoder's bit stream looks like from the writing
// side (4096-byte window of spaces, writes from 0xFEE, flag bits from bit 0 up, literal =
// 1, reference = 12-bit window position and length 3..18).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrax::test {

// Greedy encoding with references into the last 4095 bytes, and runs of spaces taken from
// the window's initial spaces (so a decoder that does not start each member afresh gets
// them wrong).
std::string lzss_encode(std::string_view plain);

// Literals only: one flag byte 0xFF before every eight bytes.
std::string lzss_literals(std::string_view plain);

// The bytes a stream decodes to, as a decoder of one member sees them: a reference cut off
// by the end of the stream is dropped.
std::string lzss_decode(std::string_view stream);

// Hand-made streams, item by item; the flag bytes are placed automatically.
class LzssWriter {
 public:
  LzssWriter& literal(uint8_t byte);
  // A reference to window position 0..4095 of length 3..18.
  LzssWriter& reference(uint16_t position, uint8_t length);
  const std::string& data() const { return data_; }

 private:
  void next_flag(bool literal);
  std::string data_;
  size_t flag_at_ = 0;
  int bit_ = 8;
};

}  // namespace kestrax::test
