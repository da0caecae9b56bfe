#include "io/console.h"

#include "core/run.h"

namespace kestrax {

// The code point of the valid UTF-8 sequence at the start of the text and its length; length
// 0 when the text does not begin with one.
size_t utf8_sequence(std::string_view s, uint32_t& code) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t lead = byte(0);
  size_t n = lead < 0x80         ? 1
             : (lead >> 5) == 6  ? 2
             : (lead >> 4) == 14 ? 3
             : (lead >> 3) == 30 ? 4
                                 : 0;
  if (n == 0 || n > s.size()) return 0;
  code = n == 1 ? lead : lead & (0x7Fu >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3F);
  }
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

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
  // Made in place and appended at once: a listing appends two for each of its lines.
  char text[16];
  for (int i = digits - 1; i >= 0; --i) {
    text[i] = kHex[value & 15];
    value >>= 4;
  }
  out.append(text, static_cast<size_t>(digits));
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

namespace {

bool is_control(uint32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

}  // namespace

bool append_for_terminal(std::string& out, std::string_view text) {
  bool kept = true;
  while (!text.empty()) {
    uint32_t code = 0;
    size_t n = utf8_sequence(text, code);
    // A byte outside a valid sequence stands for itself: 0x80 to 0x9F are C1 controls to a
    // terminal that reads bytes.
    if (n == 0) {
      n = 1;
      code = static_cast<uint8_t>(text[0]);
    }
    if (is_control(code)) {
      out += '?';
      kept = false;
    } else {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return kept;
}

bool prepare_for_terminal(std::string& text, size_t from) {
  if (from >= text.size()) return true;
  std::string tail = text.substr(from);
  text.resize(from);
  return append_for_terminal(text, tail);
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

void console_name(Run& run, std::string_view text) {
  if (!run.host.console_is_terminal() && !run.host.stderr_is_terminal()) {
    run.console(text);
    return;
  }
  std::string shown;
  append_for_terminal(shown, text);
  run.console(shown);
}

}  // namespace kestrax
