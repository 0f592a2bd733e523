/*
 * Checks three URI functions against tables of input and expected output: strict percent-encoding,
 * the S3 key form that leaves slashes alone, and path normalisation. Each row's input is added to
 * the failure message, so a failing row can be told from its neighbours.
 */
#include "aws/uri.h"

#include <gtest/gtest.h>

namespace {

TEST(Uri, EncodeKeepsOnlyUnreservedCharacters) {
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
  for (const auto& c : cases) EXPECT_EQ(aws::uri::encode(c.in), c.out) << c.in;
}

TEST(Uri, S3KeyKeepsSlashesAndIsNeverNormalised) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"dog.jpg-thumb.png", "dog.jpg-thumb.png"},
      {"a.jpg?x=1&y=2-gray.png", "a.jpg%3Fx%3D1%26y%3D2-gray.png"},
      {"dir//./../k%y", "dir//./../k%25y"},
      {"sp ace+plus", "sp%20ace%2Bplus"},
  };
  for (const auto& c : cases) EXPECT_EQ(aws::uri::encodeS3Key(c.in), c.out) << c.in;
}

// An encoded slash is not a separator: "/a%2F.." is one segment and stays whole. Dots cannot climb
// above the root, and a trailing slash survives, so "//a//" gives "/a/".
TEST(Uri, NormalizePathRemovesDotAndEmptySegments) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"/", "/"},
      {"", "/"},
      {"//", "/"},
      {"/./", "/"},
      {"/a/..", "/"},
      {"/a/b/../..", "/"},
      {"/../a", "/a"},
      {"//a//", "/a/"},
      {"/a/./b", "/a/b"},
      {"/a/b/", "/a/b/"},
      {"/a%2F..", "/a%2F.."},
  };
  for (const auto& c : cases) EXPECT_EQ(aws::uri::normalizePath(c.in), c.out) << c.in;
}

}  // namespace
