#include "io/names.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace kestrax {

namespace {

// Targets of the accented letters 0xC0..0xFF.
constexpr std::array<uint8_t, 64> kUpperHalf = {
    0xB7, 0xB5, 0xB6, 0xC7, 0x8E, 0x8F, 0x92, 0x80, 0xD4, 0x90, 0xD2, 0xD3, 0xDE, 0xD6, 0xD7, 0xD8,
    0xD1, 0xA5, 0xE3, 0xE0, 0xE2, 0xE5, 0x99, 0x9E, 0x9D, 0xEB, 0xE9, 0xEA, 0x9A, 0xED, 0xE8, 0xE1,
    0x85, 0xA0, 0x83, 0xC6, 0x84, 0x86, 0x91, 0x87, 0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B,
    0xD0, 0xA4, 0x95, 0xA2, 0x93, 0xE4, 0x94, 0xF6, 0x9B, 0x97, 0xA3, 0x96, 0x81, 0xEC, 0xE7, 0x98,
};
constexpr uint8_t kSuperscriptThree = 0xB3;

// Every byte's target, so that a name of a hundred thousand entries costs a lookup a byte.
constexpr std::array<uint8_t, 256> kTargets = [] {
  std::array<uint8_t, 256> targets{};
  for (size_t byte = 0; byte < targets.size(); ++byte) {
    targets[byte] = byte >= 0xC0                ? kUpperHalf[byte - 0xC0]
                    : byte == kSuperscriptThree ? uint8_t{0xFC}
                                                : static_cast<uint8_t>(byte);
  }
  return targets;
}();

}  // namespace

uint8_t convert_name_byte(uint8_t byte) {
  return kTargets[byte];
}

void convert_name(uint8_t* name, size_t length) {
  for (size_t i = 0; i < length; ++i) name[i] = kTargets[name[i]];
}

namespace {

// The longest character of the multi-byte sets games use (GB18030 has four bytes).
constexpr size_t kLongestCharacter = 4;
// Room enough for what one character becomes, a shift sequence included.
constexpr size_t kCharacterRoom = 32;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The bytes, all of them, converted from the initial state: the number of bytes written, or
// -1 with errno telling why (EINVAL: they end inside a character).
ptrdiff_t convert_whole(iconv_t cd, const char* text, size_t length, char* out, size_t room) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(text);  // iconv's signature; it only reads the input
  char* made = out;
  size_t in_left = length, out_left = room;
  if (iconv(cd, &in, &in_left, &made, &out_left) == static_cast<size_t>(-1)) return -1;
  // A stateful set ends with the shift back to its initial state.
  if (iconv(cd, nullptr, nullptr, &made, &out_left) == static_cast<size_t>(-1)) return -1;
  return made - out;
}

}  // namespace

NameConverter::~NameConverter() {
  close();
}

void NameConverter::close() {
  if (forward_ != kClosed) iconv_close(forward_);
  if (back_ != kClosed) iconv_close(back_);
  forward_ = kClosed;
  back_ = kClosed;
}

bool NameConverter::known(const std::string& charset) {
  NameConverter probe;
  return probe.open(charset);
}

bool NameConverter::open(const std::string& charset) {
  close();
  // An empty name would be the locale's own set, which says nothing of the game's.
  if (charset.empty()) return false;
  forward_ = iconv_open("UTF-8", charset.c_str());
  back_ = iconv_open(charset.c_str(), "UTF-8");
  if (forward_ == kClosed || back_ == kClosed) {
    close();
    return false;
  }
  // Each byte's trial alone, made once: a single-byte set is then a table, and so are the
  // ASCII letters of the others.
  for (size_t b = 0; b < one_byte_.size(); ++b) {
    const char byte = static_cast<char>(b);
    one_byte_[b].clear();
    starts_longer_[b] = try_bytes(&byte, 1, one_byte_[b]) == Trial::longer;
  }
  return true;
}

NameConverter::Trial NameConverter::try_bytes(const char* text, size_t n, std::string& out) {
  std::array<char, kCharacterRoom> utf8{};
  std::array<char, kCharacterRoom> again{};
  ptrdiff_t made = convert_whole(forward_, text, n, utf8.data(), utf8.size());
  if (made < 0) return errno == EINVAL ? Trial::longer : Trial::none;
  auto size = static_cast<size_t>(made);
  // A '%' in the converted name is always an escape's.
  if (size == 0 || std::memchr(utf8.data(), '%', size) != nullptr) return Trial::none;
  // A character that converts back to other bytes (a set's duplicate) could make two names
  // one.
  ptrdiff_t back = convert_whole(back_, utf8.data(), size, again.data(), again.size());
  if (back != static_cast<ptrdiff_t>(n) || std::memcmp(again.data(), text, n) != 0) {
    return Trial::none;
  }
  out.append(utf8.data(), size);
  return Trial::character;
}

size_t NameConverter::take_character(const char* text, size_t length, std::string& out) {
  auto first = static_cast<uint8_t>(text[0]);
  if (!one_byte_[first].empty()) {
    out += one_byte_[first];
    return 1;
  }
  if (!starts_longer_[first]) return 0;
  for (size_t n = 2; n <= std::min(length, kLongestCharacter); ++n) {
    switch (try_bytes(text, n, out)) {
      case Trial::character:
        return n;
      case Trial::longer:
        break;
      case Trial::none:
        return 0;
    }
  }
  return 0;
}

void NameConverter::convert(std::string& name) {
  if (!active()) return;
  work_.clear();
  size_t at = 0;
  while (at < name.size()) {
    size_t taken = take_character(name.data() + at, name.size() - at, work_);
    if (taken == 0) {
      auto byte = static_cast<uint8_t>(name[at]);
      work_ += '%';
      work_ += kHexDigits[byte >> 4];
      work_ += kHexDigits[byte & 15];
      taken = 1;
    }
    at += taken;
  }
  name.swap(work_);
}

}  // namespace kestrax
