// Stored names in other character sets: the Windows character set to DOS code page 850,
// and --names, a game's own character set to UTF-8.
#pragma once

#include <iconv.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrax {

// The code page 850 byte for an ISO 8859-1 byte; bytes without a counterpart stay.
uint8_t convert_name_byte(uint8_t byte);
void convert_name(uint8_t* name, size_t length);

// Stored names from a character set to UTF-8, with the C library's iconv. Inactive until
// opened: names then stay the bytes that are stored.
//
// Each character becomes UTF-8 only where it converts back to the very bytes it came from;
// every other byte becomes "%XX" (its value in hexadecimal), and so does a '%' itself. The
// stored bytes can thus be read back from every converted name: two stored names never
// become one, and nothing is lost.
class NameConverter {
 public:
  NameConverter() = default;
  ~NameConverter();
  NameConverter(const NameConverter&) = delete;
  NameConverter& operator=(const NameConverter&) = delete;

  // Whether the C library converts the character set both ways.
  static bool known(const std::string& charset);
  // False where it does not; the converter then stays inactive.
  bool open(const std::string& charset);
  bool active() const { return forward_ != kClosed; }
  // The stored name's bytes become the converted name, in place.
  void convert(std::string& name);

 private:
  // iconv_open's value for a conversion it could not open.
  static inline const iconv_t kClosed =
      reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
  void close();
  // What exactly n bytes are, from the initial state: one character that converts back to
  // them (its UTF-8 appended to out), the start of a longer character, or neither.
  enum class Trial { character, longer, none };
  Trial try_bytes(const char* text, size_t n, std::string& out);
  // The number of bytes of the character at the start of the text, its UTF-8 appended to
  // out; 0 where they are no such character.
  size_t take_character(const char* text, size_t length, std::string& out);

  iconv_t forward_ = kClosed;
  iconv_t back_ = kClosed;
  // Each byte's trial alone: the UTF-8 of a one-byte character, or whether it begins a
  // longer one.
  std::array<std::string, 256> one_byte_;
  std::array<bool, 256> starts_longer_{};
  std::string work_;
};

}  // namespace kestrax
