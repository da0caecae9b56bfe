// Conversion of stored names from the Windows character set to DOS code page 850.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrax {

// The code page 850 byte for an ISO 8859-1 byte; bytes without a counterpart stay.
uint8_t convert_name_byte(uint8_t byte);
void convert_name(uint8_t* name, size_t length);

}  // namespace kestrax
