/*
 * Compares percent::encode, percent::encodeKeepingSlashes and percent::decode with tables of
 * literal strings, then sends every byte value through both encoders and back. The streamed input
 * names the failing row.
 */
#include "base/percent_encoding.h"

#include <gtest/gtest.h>

namespace {

TEST(PercentEncoding, EncodeKeepsOnlyUnreservedCharacters) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"a+b=c&d", "a%2Bb%3Dc%26d"},
      {"a/b", "a%2Fb"},
      {"100%", "100%25"},
      {"\xe1\x88\xb4", "%E1%88%B4"},
      {std::string_view("\0\x7f\xff", 3), "%00%7F%FF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent::encode(c.in), c.out) << c.in;
}

TEST(PercentEncoding, KeepingSlashesNeverNormalises) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"dog.jpg-thumb.png", "dog.jpg-thumb.png"},
      {"a.jpg?x=1&y=2-gray.png", "a.jpg%3Fx%3D1%26y%3D2-gray.png"},
      {"dir//./../k%y", "dir//./../k%25y"},
      {"sp ace+plus", "sp%20ace%2Bplus"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent::encodeKeepingSlashes(c.in), c.out) << c.in;
}

// A percent sign without two hex digits after it stays as it is, and reading goes on at the next
// character: in "%%41" the first sign is kept and "%41" still becomes "A".
TEST(PercentEncoding, DecodeTakesOnlyWholeEscapes) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"a%20b", "a b"},
      {"%41%62", "Ab"},
      {"%e1%88%B4", "\xe1\x88\xb4"},
      {"%00", std::string_view("\0", 1)},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"%%41", "%A"},
      {"+", "+"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent::decode(c.in), c.out) << c.in;
}

TEST(PercentEncoding, DecodeUndoesEncode) {
  const std::string every = [] {
    std::string bytes;
    // The counter is an int because a char cannot reach 256 to end the loop.
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    return bytes;
  }();
  EXPECT_EQ(percent::decode(percent::encode(every)), every);
  EXPECT_EQ(percent::decode(percent::encodeKeepingSlashes(every)), every);
}

}  // namespace
