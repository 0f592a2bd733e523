#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(Ascii, ControlBytesAreWrittenOutAndNothingElseIs) {
  using namespace std::string_literals;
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
    EXPECT_EQ(ascii::hasControlBytes(raw), raw != escaped);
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
