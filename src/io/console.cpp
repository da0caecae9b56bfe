#include "io/console.h"

#include "core/run.h"

namespace kestrax {

int append_decimal(std::string& out, uint64_t value, bool separators) {
  char digits[32];
  int n = 0;
  int in_group = 0;
  do {
    if (separators && in_group == 3) {
      digits[n++] = '.';
      in_group = 0;
    }
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
    ++in_group;
  } while (value != 0);
  for (int i = n - 1; i >= 0; --i) out += digits[i];
  return n;
}

namespace {
void append_hex(std::string& out, uint64_t value, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 15];
}
}  // namespace

void append_hex_position(std::string& out, uint64_t value) {
  append_hex(out, value, value > UINT32_MAX ? 16 : 8);
}
void append_hex8(std::string& out, uint8_t value) {
  append_hex(out, value, 2);
}
void append_hex16(std::string& out, uint16_t value) {
  append_hex(out, value, 4);
}
void append_hex32(std::string& out, uint32_t value) {
  append_hex16(out, static_cast<uint16_t>(value >> 16));
  append_hex16(out, static_cast<uint16_t>(value));
}

void print_decimal(Run& run, uint32_t value) {
  std::string text;
  append_decimal(text, value);
  run.console(text);
}

void console_char(Run& run, char c) {
  run.console(std::string_view(&c, 1));
}
void console_space(Run& run) {
  run.console(" ");
}
void console_newline(Run& run) {
  run.console("\r\n");
}

}  // namespace kestrax
