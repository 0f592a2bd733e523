#include "base_name.h"

#include <gtest/gtest.h>

namespace {

TEST(BaseName, TakesTheLastSlashSeparatedElement) {
  struct Case {
    std::string_view image, basename;
  };
  const Case cases[] = {
      {"", "."},
      {"/", "/"},
      {"///", "/"},
      {"http://host/pics/dog.jpg", "dog.jpg"},
      {"http://host/p/q/", "q"},
      {"http://host/pics//", "pics"},
      {"http://host", "host"},
      {"http://host/", "host"},
      {"http://host/a/b.jpg?size=2", "b.jpg?size=2"},
      {"http://host/a/b.jpg?dir=x/y", "y"},
      {"http://host/a/b%2Fc.jpg#frag", "b%2Fc.jpg#frag"},
      {"dog.jpg", "dog.jpg"},
      {"http://host/x/.", "."},
      {"http://host/x/..", ".."},
      {"a\\b", "a\\b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(baseName(c.image), c.basename) << c.image;
  }
}

}  // namespace
