// Small tests on stored names that several readers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kestrax {

// The bytes before the first zero byte among count bytes, or count without one.
inline size_t stored_name_length(const uint8_t* bytes, size_t count) {
  const void* zero = std::memchr(bytes, 0, count);
  return zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes) : count;
}

// The name ends in a dot and the three letters (given in lower case), in any case.
inline bool has_extension(const uint8_t* name, size_t length, const char (&extension)[4]) {
  auto is_letter = [](uint8_t byte, char lower) { return (byte | 0x20) == lower; };
  return length >= 4 && name[length - 4] == '.' && is_letter(name[length - 3], extension[0]) &&
         is_letter(name[length - 2], extension[1]) && is_letter(name[length - 1], extension[2]);
}

}  // namespace kestrax
