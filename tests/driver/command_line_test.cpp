/*
 * Checks how command line text is split into typed tokens, how these are looked up by switch code
 * and occurrence, and how separate arguments are joined into one text. Expected tokens are written
 * as short strings, which a helper builds by parsing the text and flattening the result.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include "driver/format_registry.h"

namespace kestrax {
namespace {

// Turns the 1-based number that switch_name takes into the 0-based index that the tests pass to
// switch_code and has_switch, or -1 for an unknown name.
int index_of(std::string_view name) {
  for (int i = 1; i <= kSwitchCount; ++i) {
    if (switch_name(i) == name) return i - 1;
  }
  return -1;
}

// Renders tokens compactly: [SWITCH]type:value, plain tokens without the switch part.
std::string render(std::string_view text) {
  CommandLineTokens tokens;
  tokens.parse_command_line(text);
  std::string out;
  for (const Token& t : tokens.tokens()) {
    if (!out.empty()) out += ' ';
    if (t.code) out += std::string(switch_name(t.code - 0x80 + 1)) + "=";
    switch (t.type) {
      case ValueType::text:
        out += "t'" + t.text + "'";
        break;
      case ValueType::number:
        out.append("n").append(std::to_string(t.number));
        break;
      // Keywords carry their state in the number: nonzero for YES, ON and +, zero for NO and -.
      case ValueType::keyword:
        out += t.number ? "k+" : "k-";
        break;
      // Drives are numbered from A as 0, so C: holds 2 and prints as dC.
      case ValueType::drive:
        out.append("d").append(1, static_cast<char>('A' + t.number));
        break;
    }
  }
  return out;
}

// Unquoted text is upper-cased, quoted text keeps its case. Numbers must fit 32 bits, so
// 4294967296 stays text. A comma after a switch value repeats the switch, whereas one between
// plain tokens adds an empty text.
TEST(CommandLine, TokensOfTellingCommandLines) {
  struct Case {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"/view=d", "VIEW=t'D'"},
      {"-VIEW:D", "VIEW=t'D'"},
      {"/CREATE=NEW.GRP /GRP", "CREATE=t'NEW.GRP' GRP=k+"},
      {"1.DAT", "n1 t'.DAT'"},
      {"12345", "n12345"},
      {"C:", "dC"},
      {"\"my file.dat\"", "t'my file.dat'"},
      {"my file.dat", "t'MY' t'FILE.DAT'"},
      {"A,B", "t'A' t'' t'B'"},
      {"/GRP=1,2", "GRP=n1 GRP=n2"},
      {"$1F", "n31"},
      {"$1G", "t'$1G'"},
      {"/GRP+", "GRP=k+"},
      {"/GRP-", "GRP=k-"},
      {"/GRPX", "t'/GRPX'"},
      {"YES", "k+"},
      {"/NOC1", "NOC1=k+"},
      {"/NOC", "NOC=k+"},
      {"/view= d", "t'/VIEW=' t'D'"},
      {"4294967295 4294967296", "n4294967295 t'4294967296'"},
      {"$FFFFFFFF $100000000 $000000001", "n4294967295 t'$100000000' n1"},
      {"1:", "t'1:'"},
      {"- +", "k- k+"},
      {"/GRP=C:,ON", "GRP=dC GRP=k+"},
      {"YES,NO", "t'YES' t'' k-"},
      {"/13C data.pak", "13C=k+ t'DATA.PAK'"},
      {"'a b'c", "t'a b' t'C'"},
      {"x\ry", "t'X'"},
      {"/CREATE=\"My Pack.grp\" -grp", "CREATE=t'My Pack.grp' GRP=k+"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.text), c.tokens) << c.text;
}

// Occurrences count from 1, and code 0 selects plain tokens. /GRP=1,2 makes two GRP tokens, so
// occurrence 2 holds the number 2, while 3 and 0 find nothing.
TEST(CommandLine, FindSwitchCountsOccurrencesAndPlainTypes) {
  CommandLineTokens tokens;
  tokens.parse_command_line("/GRP=1,2 NAME.GRP /DFGOB OTHER");
  SwitchValue v;
  int grp = index_of("GRP");
  ASSERT_TRUE(tokens.find_switch(switch_code(grp), 2, v));
  EXPECT_EQ(v.type, ValueType::number);
  EXPECT_EQ(v.number, 2u);
  EXPECT_EQ(v.switch_number, grp + 1);
  EXPECT_EQ(v.position, 1);
  EXPECT_FALSE(tokens.find_switch(switch_code(grp), 3, v));
  EXPECT_FALSE(tokens.find_switch(switch_code(grp), 0, v));
  ASSERT_TRUE(tokens.find_switch(0, 1, v));
  EXPECT_EQ(v.text, "NAME.GRP");
  EXPECT_EQ(v.switch_number, 0);
  ASSERT_TRUE(tokens.find_switch(0, 2, v));
  EXPECT_EQ(v.text, "OTHER");
  EXPECT_TRUE(tokens.has_switch(index_of("DFGOB")));
  EXPECT_FALSE(tokens.has_switch(kSwitchList));
}

TEST(CommandLine, SwitchNamesCoverFormatsThenModes) {
  EXPECT_EQ(switch_name(1), "13C");
  EXPECT_EQ(switch_name(105), "ZANZA");
  EXPECT_EQ(switch_name(106), "CREATE");
  EXPECT_EQ(switch_name(109), "VIEW");
  // Numbers on either side of the valid range 1 to 109 give an empty name.
  EXPECT_EQ(switch_name(0), "");
  EXPECT_EQ(switch_name(110), "");
  EXPECT_EQ(switch_code(kSwitchCreate), 0xEA);
  EXPECT_EQ(switch_code(kSwitchView), 0xED);
}

// Each "A " is one token, so 300 are offered and the last 45 are dropped.
TEST(CommandLine, TokenListHoldsAtMost255) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "A ";
  CommandLineTokens tokens;
  tokens.parse_command_line(text);
  EXPECT_EQ(tokens.tokens().size(), 255u);
}

// Blanks, tabs and empty arguments call for quotes, and text that holds double quotes gets single
// ones. In a switch with a value the quote opens after the equals sign, where the parser expects
// it, as the round trip at the end shows.
TEST(CommandLine, JoinQuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(join_arguments({"-CREATE=My Pack.grp", "/GRP"}), "-CREATE=\"My Pack.grp\" /GRP");
  EXPECT_EQ(join_arguments({"my file.dat", "", "x"}), "\"my file.dat\" \"\" x");
  EXPECT_EQ(join_arguments({"a\tb"}), "\"a\tb\"");
  EXPECT_EQ(join_arguments({"say \"hi\" now"}), "'say \"hi\" now'");
  EXPECT_EQ(render(join_arguments({"-CREATE=My Pack.grp", "/GRP"})),
            "CREATE=t'My Pack.grp' GRP=k+");
}

}  // namespace
}  // namespace kestrax
