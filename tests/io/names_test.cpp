#include "io/names.h"

#include <gtest/gtest.h>
#include <iconv.h>

namespace kestrax {
namespace {

TEST(Names, WindowsLettersBecomeTheirCodePage850Bytes) {
  EXPECT_EQ(convert_name_byte(0xE9), 0x82);
  EXPECT_EQ(convert_name_byte(0xB3), 0xFC);
  EXPECT_EQ(convert_name_byte(0xC0), 0xB7);
  EXPECT_EQ(convert_name_byte(0xFF), 0x98);

  // The system's own character set tables as a second opinion on all 65 pairs; every other
  // byte stays as it is.
  iconv_t cd = iconv_open("CP850", "ISO-8859-1");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP850 conversion here";
  for (int b = 0; b < 256; ++b) {
    uint8_t expected = static_cast<uint8_t>(b);
    if (b >= 0xC0 || b == 0xB3) {
      char in = static_cast<char>(b), out = 0;
      char* in_p = &in;
      char* out_p = &out;
      size_t in_left = 1, out_left = 1;
      ASSERT_NE(iconv(cd, &in_p, &in_left, &out_p, &out_left), static_cast<size_t>(-1)) << b;
      expected = static_cast<uint8_t>(out);
    }
    EXPECT_EQ(convert_name_byte(static_cast<uint8_t>(b)), expected) << "byte " << b;
  }
  iconv_close(cd);
}

// Stored bytes to the UTF-8 name, in the code pages games use; a byte that is no character
// of the set, or whose character converts back to other bytes, and a '%' become %XX.
TEST(NameConverter, CodePagesToUtf8WithEveryOtherByteEscaped) {
  struct Case {
    const char* charset;
    std::string stored;
    std::string converted;
  } cases[] = {
      {"CP437", "\x8E\x9A\x84\xE1.TXT", "\u00C4\u00DC\u00E4\u00DF.TXT"},
      {"CP850", "\x90T\x82\\\xA4", "\u00C9T\u00E9\\\u00F1"},
      {"CP1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "\u041F\u0440\u0438\u0432\u0435\u0442"},
      {"CP1252", "A\x81\xE9", "A%81\u00E9"},
      {"CP1252", "100%.TXT", "100%25.TXT"},
      // 0x5C as the second byte of a character is no separator.
      {"CP932", "\x95\x5C\x8E\xA6\\\xB1", "\u8868\u793A\\\uFF71"},
      // A lead byte at the end, and one before a byte that cannot follow it.
      {"CP932", "A\x95", "A%95"},
      {"CP932", "\x81\x20!", "%81 !"},
      // One character with two byte pairs: only the pair it converts back to shows it.
      {"CP932", "\xED\x40", "%ED@"},
      {"CP932", "\xFA\x5C", "\u7E8A"},
      {"CP936", "\xD6\xD0\xCE\xC4", "\u4E2D\u6587"},
      {"CP949", "\xC7\xD1\xB1\xDB", "\uD55C\uAE00"},
      {"UTF-8", "\xC3\xA9\xFF", "\u00E9%FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " " + c.converted);
    NameConverter converter;
    ASSERT_TRUE(converter.open(c.charset));
    std::string name = c.stored;
    converter.convert(name);
    EXPECT_EQ(name, c.converted);
  }
}

TEST(NameConverter, UnknownSetsAreRefusedAndAnInactiveConverterKeepsTheBytes) {
  EXPECT_FALSE(NameConverter::known("NO-SUCH-CHARSET"));
  EXPECT_FALSE(NameConverter::known(""));
  EXPECT_TRUE(NameConverter::known("cp437"));
  NameConverter converter;
  EXPECT_FALSE(converter.open("NO-SUCH-CHARSET"));
  EXPECT_FALSE(converter.active());
  std::string name = "A\x81%";
  converter.convert(name);
  EXPECT_EQ(name, "A\x81%");
}

}  // namespace
}  // namespace kestrax
