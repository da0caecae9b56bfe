// The fixed mask over the 12-byte names of Armored Fist 2 and Comanche 3 resource files.
#pragma once

#include <cstdint>

namespace kestrax {

constexpr uint32_t kResourceNameMask = 0x5B71C93E;
constexpr uint32_t kResourceNameWidth = 12;

// The same XOR scrambles and unscrambles: three little-endian dwords of the name field.
inline void toggle_resource_name_mask(uint8_t* name) {
  for (uint32_t i = 0; i < kResourceNameWidth; ++i) {
    name[i] ^= static_cast<uint8_t>(kResourceNameMask >> (8 * (i % 4)));
  }
}

}  // namespace kestrax
