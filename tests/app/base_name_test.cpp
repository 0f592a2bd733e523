#include "app/base_name.h"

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
      // A password lands in the name only through an empty path, and is masked there alone.
      {"http://u:pw@host/", "u:***@host"},
      {"http://u:pw@host", "u:***@host"},
      {"http://u:pw@host//", "u:***@host"},
      {"http://u:pw@host?q=1", "u:***@host?q=1"},
      {"http://u:@host/", "u:***@host"},
      {"http://a@b:c@d@host/", "a@b:***@host"},
      {"http://u:pw@host/pw", "pw"},
      {"http://u:pw@host/u:pw@host", "u:pw@host"},
      {"http://u:pw@host?a/pw", "pw"},
      {"http://user@host/", "user@host"},
      {"mailto:u:pw@host", "mailto:u:pw@host"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(baseName(c.image), c.basename) << c.image;
  }
}

}  // namespace
