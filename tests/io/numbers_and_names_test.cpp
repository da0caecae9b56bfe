/*
 * Checks the text helpers on their own, without a run: numbers are appended to a string in decimal
 * or hexadecimal, and names are tested for the short 8.3 form.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "io/console.h"
#include "io/output.h"

namespace kestrax {
namespace {

TEST(Numbers, DecimalWithAndWithoutSeparators) {
  struct Case {
    uint32_t value;
    bool separators;
    const char* text;
  } cases[] = {
      {0, true, "0"},          {999, true, "999"},           {1000, true, "1.000"},
      {15868, true, "15.868"}, {1234567, true, "1.234.567"}, {4294967295u, true, "4.294.967.295"},
      {15868, false, "15868"}, {100000, true, "100.000"},
  };
  for (const Case& c : cases) {
    // The leading x shows that digits are appended, and that the returned length counts only the
    // new characters: 3 for 999, 13 for 4.294.967.295.
    std::string s = "x";
    int n = append_decimal(s, c.value, c.separators);
    EXPECT_EQ(s, std::string("x") + c.text) << c.value;
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
  }
}

TEST(Numbers, HexadecimalWidths) {
  std::string s;
  append_hex16(s, 8000);
  s += ' ';
  append_hex32(s, 8000);
  s += ' ';
  append_hex8(s, 0xAB);
  s += ' ';
  append_hex32(s, 0xDEADBEEF);
  // 8000 is 0x1F40, which fills four digits exactly and is padded with zeros to eight.
  EXPECT_EQ(s, "1F40 00001F40 AB DEADBEEF");
}

TEST(Names, ShortNameCheck) {
  struct Case {
    const char* name;
    bool short_name;
  } cases[] = {
      {"README.TXT", true},
      {"A\\B\\C.D", true},
      {"LONGFILENAME.TXT", false},
      {"README.HTML", false},
      {"12345678.123", true},
      {"123456789", false},
      {"DIR/FILE.X", true},
      {"LONGDIRNAME\\A", false},
      {"A.B.C", true},
      {"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_short_name(reinterpret_cast<const uint8_t*>(c.name), std::strlen(c.name)),
              c.short_name)
        << c.name;
  }
  // Backslashes at 4, 9, ... 79 leave parts of four letters at most, so only the total length can
  // fail: 80 passes, 81 does not.
  std::string long_path(81, 'A');
  for (size_t i = 4; i < long_path.size(); i += 5) long_path[i] = '\\';
  EXPECT_FALSE(is_short_name(reinterpret_cast<const uint8_t*>(long_path.data()), 81));
  EXPECT_TRUE(is_short_name(reinterpret_cast<const uint8_t*>(long_path.data()), 80));
}

}  // namespace
}  // namespace kestrax
