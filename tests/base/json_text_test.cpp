/*
 * Checks JSON string writing by table, then the functions that measure it: encodedSize and
 * quotedPrefix must agree with what quote really writes. The bytes are spelled out in hex where
 * the input is invalid UTF-8 or the exact encoding matters.
 */
#include "base/json_text.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* name;
  std::string_view text;
  std::string_view json;
};

TEST(JsonQuote, WritesEachByteAsTheRulesSay) {
  using namespace std::string_view_literals;
  // The NUL case needs its sv suffix, since a view made from a plain literal would end at the
  // first zero byte.
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain ASCII unchanged", "Done: dog.jpg", R"("Done: dog.jpg")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\n\r\t", R"("\n\r\t")"},
      {"other control bytes", "\x01\x08\x0c\x1f", R"("\u0001\u0008\u000c\u001f")"},
      {"NUL", "a\0b"sv, R"("a\u0000b")"},
      {"HTML-significant", "<a>&", R"("\u003ca\u003e\u0026")"},
      {"query with ampersand", "Done: a.jpg?x=1&y=2", R"("Done: a.jpg?x=1\u0026y=2")"},
      {"DEL and slash unchanged", "\x7f/", "\"\x7f/\""},
      {"two-byte UTF-8 unchanged", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"three-byte UTF-8 unchanged", "\xe2\x82\xac", "\"\xe2\x82\xac\""},
      {"four-byte UTF-8 unchanged", "\xf0\x9f\x90\xb1", "\"\xf0\x9f\x90\xb1\""},
      {"line separators", "\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"neighbour of U+2028 unchanged", "\xe2\x80\xaa", "\"\xe2\x80\xaa\""},
      {"lone continuation byte", "a\x80z", R"("a\ufffdz")"},
      {"bytes never valid", "\xc0\xc1\xf5\xff", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"overlong slash", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"overlong three-byte", "\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
      {"UTF-8 surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"truncated sequence then ASCII", "\xe2\x82z", R"("\ufffd\ufffdz")"},
      {"truncated at the end", "ok\xf0\x9f\x90", R"("ok\ufffd\ufffd\ufffd")"},
      {"largest code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_text::quote(c.text), c.json) << c.name;
  }
}

// The budget counts encoded bytes without the surrounding quotes, while length counts bytes of the
// input. "&&&" with 11 to spend takes one '&' for six, and the five left cannot hold another.
TEST(JsonQuotedPrefix, EndsOnACharacterBoundaryWithinTheBudget) {
  struct PrefixCase {
    std::string_view text;
    std::size_t budget;
    std::size_t length;
    std::size_t encodedSize;
  };
  const PrefixCase cases[] = {
      {"abc", 10, 3, 3},
      {"abc", 2, 2, 2},
      {"&&&", 11, 1, 6},  // each '&' takes six bytes
      {"&&&", 12, 2, 12},
      {"\xc3\xa9\xc3\xa9", 3, 2, 2},  // a two-byte character is never split
      {"\xf0\x9f\x90\xb1z", 3, 0, 0},
      {"\xff\xffz", 7, 1, 6},  // a stray byte is one character written as \ufffd
      {"", 5, 0, 0},
  };
  // The prefix ends at the first character that does not fit, even if a later one would: with a
  // budget of 3 the four-byte character stops it at 0, though the z behind it needs one byte.
  for (const PrefixCase& c : cases) {
    const auto prefix = json_text::quotedPrefix(c.text, c.budget);
    EXPECT_EQ(prefix.length, c.length) << c.text << " " << c.budget;
    EXPECT_EQ(prefix.encodedSize, c.encodedSize) << c.text << " " << c.budget;
    // Measuring the cut text again must give the same size, so the two functions cannot drift
    // apart.
    EXPECT_EQ(json_text::encodedSize(c.text.substr(0, prefix.length)), prefix.encodedSize);
  }
  // quote adds two quotation marks that encodedSize leaves out. Here the size is 1 + 6 + 2 + 6 + 2
  // = 17.
  EXPECT_EQ(json_text::encodedSize("a&\n\xff\xc3\xa9"),
            json_text::quote("a&\n\xff\xc3\xa9").size() - 2);
}

TEST(JsonQuote, AppendsAfterWhatIsThere) {
  std::string out = "[";
  json_text::appendString(out, "x");
  EXPECT_EQ(out, "[\"x\"");
}

}  // namespace
