#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(Ascii, ControlBytesAreWrittenOutAndNothingElseIs) {
  using namespace std::string_literals;
  // The s suffix keeps the length of the literal with a NUL inside; a plain literal would end at
  // "cut".
  const std::pair<std::string, std::string> cases[] = {
      {"http://host/a.jpg", "http://host/a.jpg"},
      {"a\nb", "a\\nb"},
      {"\r\n\t", "\\r\\n\\t"},
      {"cut\0here"s, "cut\\x00here"},
      {"\x01\x1b\x1f\x7f", "\\x01\\x1b\\x1f\\x7f"},
      // Backslashes, quotes, spaces and bytes from 0x80 on stay as they are.
      {"a\\x00 \"q\" \x80\xff\xc3\xa9", "a\\x00 \"q\" \x80\xff\xc3\xa9"},
      {"", ""},
  };
  for (const auto& [raw, escaped] : cases) {
    SCOPED_TRACE(escaped);
    EXPECT_EQ(ascii::escapeControlBytes(raw), escaped);
    // Rows with two equal columns demand false here.
    EXPECT_EQ(ascii::hasControlBytes(raw), raw != escaped);
  }
}

// Characters that log readers take for line ends in UTF-8 text; the C0 rule is untouched.
TEST(Ascii, C1ControlsAndUnicodeLineEndsAreWrittenOut) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\u0085b", "a\\u0085b"},  // NEXT LINE
      {"\u0080\u009f", "\\u0080\\u009f"},
      {"line\u2028paragraph\u2029", "line\\u2028paragraph\\u2029"},
      {"\xc2\x85\n", "\\u0085\\n"},
      // Neighbours that are not line ends, and sequences cut short, stay as they are.
      {"\u00a0\u2027\u202a\xc2", "\u00a0\u2027\u202a\xc2"},
      {"\xe2\x80", "\xe2\x80"},
  };
  for (const auto& [raw, escaped] : cases) {
    SCOPED_TRACE(escaped);
    EXPECT_EQ(ascii::escapeControlBytes(raw), escaped);
  }
}

TEST(Ascii, SevenBitBytesAndCaseWhateverTheSignednessOfChar) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    EXPECT_EQ(ascii::isAscii(c), b < 0x80) << b;
    const bool lower = b >= 'a' && b <= 'z';
    const bool upper = b >= 'A' && b <= 'Z';
    EXPECT_EQ(ascii::toUpper(c), lower ? static_cast<char>(b - 32) : c) << b;
    EXPECT_EQ(ascii::toLower(c), upper ? static_cast<char>(b + 32) : c) << b;
  }
}

TEST(Ascii, TrimLineTakesBlanksAndLineEndsFromBothSides) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" \tkey = value\r\n", "key = value"},
      {"\r\n", ""},
      {"", ""},
      {"a \r b", "a \r b"},
      {"\r[x]\r", "[x]"},
      {"\x0bv", "\x0bv"},
  };
  for (const auto& [raw, trimmed] : cases) EXPECT_EQ(ascii::trimLine(raw), trimmed) << raw;
}

}  // namespace
