#include "publication/body_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace publication {
namespace {

std::filesystem::path scratchFile(const std::string& name, const std::string& bytes) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("body_file_test." + std::to_string(::getpid()) + "." + name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(BodyFile, MeasuresBySeekingAndReadsAnyRange) {
  const auto path = scratchFile("ranges", "0123456789");
  const BodyFile body(path.string());
  EXPECT_EQ(body.size().value(), 10u);
  EXPECT_EQ(body.read(ByteRange{7, 3}).value(), "789");
  EXPECT_EQ(body.read(ByteRange{0, 4}).value(), "0123");
  EXPECT_EQ(body.read(ByteRange{10, 0}).value(), "");
  std::filesystem::remove(path);
}

TEST(BodyFile, AFileThatGotShorterIsAReadFailure) {
  const auto path = scratchFile("shrinks", std::string(100, 'x'));
  const BodyFile body(path.string());
  ASSERT_EQ(body.size().value(), 100u);
  std::filesystem::resize_file(path, 40);
  const auto bytes = body.read(ByteRange{0, 100});
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().kind, "ReadRequestBody");
  EXPECT_EQ(bytes.error().message, "ReadRequestBody: read upload data failed\ncaused by: read " +
                                       path.string() + ": unexpected end of file");
  std::filesystem::remove(path);
}

TEST(BodyFile, AFileThatCannotBeOpenedFailsWhenMeasured) {
  const BodyFile body("/nonexistent/dir/resized.png");
  const auto size = body.size();
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().message,
            "ReadRequestBody: unable to initialize upload\ncaused by: invalid argument");
}

}  // namespace
}  // namespace publication
