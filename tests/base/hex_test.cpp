/*
 * Checks hex writing and digit reading against fixed tables.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(Hex, LowerWritesTwoDigitsPerByteHighNibbleFirst) {
  const std::array<unsigned char, 5> bytes = {0x00, 0x0f, 0xa0, 0x7f, 0xff};
  EXPECT_EQ(hex::lower(bytes), "000fa07fff");
  EXPECT_EQ(hex::lower({}), "");
  std::string upper;
  hex::appendByte(upper, 0xab, hex::kUpperDigits);
  EXPECT_EQ(upper, "AB");
}

TEST(Hex, DigitValueTakesEitherCase) {
  const std::string_view digits = "0123456789abcdefABCDEF";
  const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                        11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (std::size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(hex::digitValue(digits[i]), values[i]);
  // These sit just outside the digit ranges, such as '/' and ':' around 0-9. Where char is signed,
  // \x80 and \xff are negative, so they must not index a table unconverted.
  for (char c : std::string_view("gG/:@`x \x80\xff")) EXPECT_EQ(hex::digitValue(c), -1) << c;
}

}  // namespace
