// Number formatting for the log, VIEW lines and the console channel.
#pragma once

#include <cstdint>
#include <string>

namespace kestrax {

struct Run;

// Appends the value in decimal; with separators a "." stands between groups of three digits.
// Returns the number of characters appended (at most 13).
int append_decimal(std::string& out, uint64_t value, bool separators = true);
// Upper-case hexadecimal with leading zeros: 2, 4 or 8 digits.
void append_hex8(std::string& out, uint8_t value);
void append_hex16(std::string& out, uint16_t value);
void append_hex32(std::string& out, uint32_t value);
// Eight digits, or sixteen for a position past 4 GiB.
void append_hex_position(std::string& out, uint64_t value);

// Straight to the console channel, never into the log.
void print_decimal(Run& run, uint32_t value);
void console_char(Run& run, char c);
void console_space(Run& run);
void console_newline(Run& run);

}  // namespace kestrax
