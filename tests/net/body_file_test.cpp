#include "net/body_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace net {
namespace {

// Reading by offset itself is InputFile's, tested with it; here is what the body adds.

TEST(BodyFile, IsMeasuredWhenOpened) {
  const TempDir dir;
  const std::string path = dir.write("body", "0123456789");
  const BodyFile body(path);
  ASSERT_TRUE(body.status());
  EXPECT_EQ(body.size(), 10u);
  std::filesystem::resize_file(path, 4);
  EXPECT_EQ(body.size(), 10u);
  std::string bytes(10, '\0');
  const Status read = body.read(0, bytes);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().type, "ReadError");
  EXPECT_EQ(read.error().message, "read " + path + ": unexpected end of file");
}

TEST(BodyFile, AFileThatCannotBeOpenedSaysSoAndIsEmpty) {
  const BodyFile body("/nonexistent/dir/resized.png");
  EXPECT_FALSE(body.isOpen());
  const Status status = body.status();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().type, "ReadError");
  EXPECT_EQ(status.error().message, "invalid argument");
  EXPECT_EQ(body.size(), 0u);
}

}  // namespace
}  // namespace net
