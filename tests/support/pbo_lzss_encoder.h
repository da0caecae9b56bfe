// LZSS data as PBO files hold it, for test fixtures: flag bits from bit 0 up (literal = 1),
// references of a 12-bit distance back from the output position and a length of 3..18,
// spaces before the first byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrax::test {

// Greedy encoding that takes the longest match within the last 4095 bytes, overlapping
// the bytes it produces, and takes leading spaces from before the start.
std::string pbo_lzss_encode(std::string_view plain);

// The additive checksum that follows the stream: the sum of the plain bytes, unsigned or
// as signed bytes, mod 2^32.
uint32_t pbo_sum(std::string_view plain);
uint32_t pbo_signed_sum(std::string_view plain);

}  // namespace kestrax::test
