/*
 * Checks the text helpers behind console output and file names with tables of inputs and expected
 * results. The number helpers append to a string the caller owns, so several results can build up
 * in one line. The name checks cover which paths count as short and what a terminal is shown of a
 * name.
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
    // The "x" shows that digits are added behind existing text. The returned count covers only
    // what was added: 15868 with separators gives "15.868" and 6, not 7.
    std::string s = "x";
    int n = append_decimal(s, c.value, c.separators);
    EXPECT_EQ(s, std::string("x") + c.text) << c.value;
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
  }
}

TEST(Numbers, HexadecimalWidths) {
  std::string s;
  // 8000 is 0x1F40, so the 16-bit form fills its four digits while the 32-bit form pads the same
  // value to eight.
  append_hex16(s, 8000);
  s += ' ';
  append_hex32(s, 8000);
  s += ' ';
  append_hex8(s, 0xAB);
  s += ' ';
  append_hex32(s, 0xDEADBEEF);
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
  std::string long_path(81, 'A');
  // Separators at 4, 9 and so on up to 79 keep every part at four letters or fewer, so only the
  // total length can decide: 80 bytes pass, 81 do not.
  for (size_t i = 4; i < long_path.size(); i += 5) long_path[i] = '\\';
  EXPECT_FALSE(is_short_name(reinterpret_cast<const uint8_t*>(long_path.data()), 81));
  EXPECT_TRUE(is_short_name(reinterpret_cast<const uint8_t*>(long_path.data()), 80));
}

// What a terminal gets of a name: controls of every kind are "?", one per character;
// whatever else a name holds, valid UTF-8 or not, stays byte for byte.
TEST(Names, ForATerminal) {
  struct Case {
    const char* label;
    // A std::string because one name holds a zero byte, where a C string would end.
    std::string name;
    std::string shown;
  } cases[] = {
      {"plain", "DATA\\A.BIN", "DATA\\A.BIN"},
      {"C0 and DEL", std::string("a\0b\x1b[2J\r\n\t\x7F", 11), "a?b?[2J????"},
      {"CSI and OSC in UTF-8",
       "x\xC2\x9B"
       "2J\xC2\x9D"
       "0;t\xC2\x9C",
       "x?2J?0;t?"},
      {"first and last C1 in UTF-8", "\xC2\x80\xC2\x9F", "??"},
      {"raw C1 bytes",
       "\x9B"
       "2J\x80\x9F",
       "?2J??"},
      {"letters whose UTF-8 holds 0x80 to 0x9F", "\xC4\x80\xE2\x82\xAC\xE2\x80\x94\xF0\x9F\x98\x80",
       "\xC4\x80\xE2\x82\xAC\xE2\x80\x94\xF0\x9F\x98\x80"},
      {"no-break space and Latin-1 letters", "\xC2\xA0\xE9\xFC", "\xC2\xA0\xE9\xFC"},
      // Not UTF-8: each byte for itself, so a C1 byte behind a broken lead is still caught.
      {"a cut sequence", "\xC2", "\xC2"},
      {"a lead without its continuation",
       "\xE2\x9B"
       "A",
       "\xE2?A"},
      {"an overlong C1", "\xE0\x82\x9B", "\xE0??"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string out = "> ";
    // The result is true only when nothing had to be replaced.
    EXPECT_EQ(append_for_terminal(out, c.name), c.name == c.shown);
    EXPECT_EQ(out, "> " + c.shown);
    // The prefix is five bytes long, and its escape byte must survive: filtering starts at the
    // given position and leaves what lies before it alone.
    std::string line = "keep\x1b" + c.name;
    prepare_for_terminal(line, 5);
    EXPECT_EQ(line, "keep\x1b" + c.shown);
  }
}

}  // namespace
}  // namespace kestrax
