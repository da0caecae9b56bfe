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

}  // namespace
}  // namespace kestrax
