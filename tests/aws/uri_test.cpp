/*
 * Pins whole results of normalizePath: ".." never climbs above the root, a trailing slash
 * survives, and "%2F" is not decoded, so "/a%2F.." stays one segment.
 */
#include "aws/uri.h"

#include <gtest/gtest.h>

namespace {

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
