// Number formatting for the log, VIEW lines and the console channel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// The one way a name reaches a terminal: C0 controls, DEL and C1 controls, raw or encoded
// in UTF-8, become "?", so that no name can send escape sequences or forge lines; every
// other byte stays. Appends the text so; false when a byte had to be replaced.
bool append_for_terminal(std::string& out, std::string_view text);
// The code point of the valid UTF-8 sequence at the start of the text and its length; 0
// when the text does not begin with one.
size_t utf8_sequence(std::string_view text, uint32_t& code);
// The same on the text from a position on, in place.
bool prepare_for_terminal(std::string& text, size_t from = 0);

// Straight to the console channel, never into the log.
void print_decimal(Run& run, uint32_t value);
void console_char(Run& run, char c);
void console_space(Run& run);
void console_newline(Run& run);
// A name (and whatever follows it on its line) on the console channel.
void console_name(Run& run, std::string_view text);

}  // namespace kestrax
