#include "net/body_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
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
  // What stands at a scratch name instead of the file is not opened either (a pipe would wait
  // for a writer for ever, a link would send another file).
  const auto dir = std::filesystem::temp_directory_path() /
                   ("body_file_test.planted." + std::to_string(::getpid()));
  std::filesystem::create_directory(dir);
  std::ofstream(dir / "target") << "someone else's";
  std::filesystem::create_symlink(dir / "target", dir / "link.png");
  std::filesystem::create_hard_link(dir / "target", dir / "hard.png");
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "dir.png");
  for (const std::string& path :
       {std::string("/nonexistent/dir/resized.png"), (dir / "link.png").string(),
        (dir / "hard.png").string(), (dir / "fifo.png").string(), (dir / "dir.png").string(),
        std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    const BodyFile body(path);
    EXPECT_FALSE(body.isOpen());
    const Status status = body.status();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().type, "ReadError");
    EXPECT_EQ(status.error().message, "invalid argument");
    EXPECT_EQ(body.size(), 0u);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace net
