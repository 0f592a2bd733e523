/*
 * Checks the escaping of control bytes, and the predicate that detects them, over one shared
 * table.
 */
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

}  // namespace
