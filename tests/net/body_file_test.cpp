#include "net/body_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace net {
namespace {

std::filesystem::path scratchFile(const std::string& name, const std::string& bytes) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("body_file_test." + std::to_string(::getpid()) + "." + name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string readAt(const BodyFile& body, std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  const Status read = body.read(offset, bytes);
  EXPECT_TRUE(read) << read.error().message;
  return bytes;
}

TEST(BodyFile, MeasuresWhenOpenedAndReadsAnyRange) {
  const auto path = scratchFile("ranges", "0123456789");
  const BodyFile body(path.string());
  ASSERT_TRUE(body.status());
  EXPECT_EQ(body.size(), 10u);
  EXPECT_EQ(readAt(body, 7, 3), "789");
  EXPECT_EQ(readAt(body, 0, 4), "0123");
  EXPECT_EQ(readAt(body, 10, 0), "");
  std::filesystem::remove(path);
}

TEST(BodyFile, AFileThatGotShorterIsAReadFailure) {
  const auto path = scratchFile("shrinks", std::string(100, 'x'));
  const BodyFile body(path.string());
  ASSERT_EQ(body.size(), 100u);
  std::filesystem::resize_file(path, 40);
  std::string bytes(100, '\0');
  const Status read = body.read(0, bytes);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().type, "ReadError");
  EXPECT_EQ(read.error().message, "read " + path.string() + ": unexpected end of file");
  std::filesystem::remove(path);
}

TEST(BodyFile, AFileThatCannotBeOpenedSaysSoAndIsEmpty) {
  const BodyFile body("/nonexistent/dir/resized.png");
  const Status status = body.status();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().type, "ReadError");
  EXPECT_EQ(status.error().message, "invalid argument");
  EXPECT_EQ(body.size(), 0u);
}

}  // namespace
}  // namespace net
