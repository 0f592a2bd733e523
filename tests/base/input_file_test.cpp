#include "base/input_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "support/temp_dir.h"
#include "system_calls.h"

namespace {

using system_calls::Call;

constexpr FileErrors kErrors{"ReadError"};

class InputFileTest : public ::testing::Test {
 protected:
  // The queue and counters are global, so an answer left over by one test would otherwise reach
  // the next.
  void SetUp() override { system_calls::reset(); }
  void TearDown() override { system_calls::reset(); }

  // Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
  // function that returns one.
  InputFile opened(const std::string& path) {
    auto file = InputFile::open(path, kErrors);
    EXPECT_TRUE(file) << file.error().message;
    return std::move(*file);
  }

  TempDir dir_;
};

// The size of the buffer is the number of bytes asked for.
std::string readAt(const InputFile& file, std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  const Status read = file.readAt(offset, bytes);
  EXPECT_TRUE(read) << read.error().message;
  return bytes;
}

TEST_F(InputFileTest, ReadsAnyRangeByOffset) {
  const InputFile file = opened(dir_.write("ranges", "0123456789"));
  EXPECT_EQ(readAt(file, 7, 3), "789");
  EXPECT_EQ(readAt(file, 0, 4), "0123");
  // Offset 10 is the end of the ten-byte file; asking for nothing there succeeds.
  EXPECT_EQ(readAt(file, 10, 0), "");
  // An interrupted read goes on where it stopped.
  system_calls::reset();
  // The reset dropped the counts of the three reads above, so the 2 expected below is this failed
  // call plus the retry that reaches the system.
  system_calls::queue({Call::kPread, -1, EINTR});
  EXPECT_EQ(readAt(file, 2, 5), "23456");
  EXPECT_EQ(system_calls::count(Call::kPread), 2);
}

TEST_F(InputFileTest, AFileThatGotShorterIsAReadFailure) {
  const std::string path = dir_.write("shrinks", std::string(100, 'x'));
  const InputFile file = opened(path);
  // The file is cut after it was opened, so only 40 of the 100 bytes asked for exist. That must be
  // an error, not a short result.
  std::filesystem::resize_file(path, 40);
  std::string bytes(100, '\0');
  const Status read = file.readAt(0, bytes);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().type, "ReadError");
  EXPECT_EQ(read.error().message, "read " + path + ": unexpected end of file");
}

TEST_F(InputFileTest, ReadsWholeOrWhatTheStreamLeft) {
  // Over one piece of the reader's (64 KiB).
  std::string text(100000, '\0');
  // The pattern repeats every 251 bytes, which does not divide 64 KiB, so the second piece starts
  // at another point of it than the first.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 % 251);
  const std::string path = dir_.write("whole", text);
  EXPECT_EQ(opened(path).readAll(), text);

  InputFile file = opened(path);
  char first[3];
  // The stream reads ahead into its buffer, so the descriptor can stand well past these 3 bytes.
  // What follows must go by the stream's position.
  ASSERT_EQ(std::fread(first, 1, 3, file.stream()), 3u);
  // Measuring seeks the descriptor, and leaves the stream where it was.
  EXPECT_EQ(file.size(), 100000u);
  EXPECT_EQ(file.readAll(), text.substr(3));
  EXPECT_EQ(opened(dir_.write("empty", "")).readAll(), "");
}

TEST_F(InputFileTest, FailuresNameTheOperationAndThePath) {
  const std::string missing = dir_.path("missing");
  const auto absent = InputFile::open(missing, kErrors);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().type, "ReadError");
  EXPECT_EQ(absent.error().message, "open " + missing + ": No such file or directory");
  // A path naming nothing is only an absence where the caller asks so.
  const auto present = InputFile::openIfPresent(missing, kErrors);
  ASSERT_TRUE(present);
  EXPECT_FALSE(*present);

  // A directory opens for openIfPresent (a configuration path), and fails when read.
  auto directory = InputFile::openIfPresent(dir_.path(), kErrors);
  ASSERT_TRUE(directory && *directory);
  const auto text = (*directory)->readAll();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "read " + dir_.path() + ": Is a directory");

  // What cannot be opened for another reason is still an error for openIfPresent.
  const std::string underAFile = dir_.write("plain", "x") + "/inside";
  const auto refused = InputFile::openIfPresent(underAFile, kErrors);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "open " + underAFile + ": Not a directory");
}

// What a path to a file the program works on may name instead, none of it opened or followed.
TEST_F(InputFileTest, OpensOnlyARegularFileOfOneLinkNamedItself) {
  const std::string target = dir_.write("target", "t");
  const std::string path = dir_.path("picture");
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string cause;
  } cases[] = {
      {"symbolic link", [&] { std::filesystem::create_symlink(target, path); },
       "is a symbolic link"},
      {"hard link", [&] { std::filesystem::create_hard_link(target, path); },
       "has more than one link"},
      {"directory", [&] { std::filesystem::create_directory(path); }, "Is a directory"},
      // Opened without O_NONBLOCK, a pipe would wait for a writer for ever.
      {"named pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "is a named pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    const auto file = InputFile::open(path, kErrors);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().type, "ReadError");
    EXPECT_EQ(file.error().message, "open " + path + ": " + c.cause);
    std::filesystem::remove(path);
  }
  const auto device = InputFile::open("/dev/zero", kErrors);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().message, "open /dev/zero: is a device");
  // A configuration file is often a link, and is followed.
  std::filesystem::create_symlink(target, path);
  auto config = InputFile::openIfPresent(path, kErrors);
  ASSERT_TRUE(config && *config);
  EXPECT_EQ((*config)->readAll(), "t");
}

TEST_F(InputFileTest, KnowsWhetherAPathNamesIt) {
  const std::string path = dir_.write("picture", "p");
  const InputFile file = opened(path);
  // A hard link is a second name for the same inode, while the symbolic link matches only because
  // it is followed.
  ASSERT_EQ(::link(path.c_str(), dir_.path("hard").c_str()), 0);
  std::filesystem::create_symlink(path, dir_.path("soft"));
  EXPECT_TRUE(file.isSameFileAs(path));
  EXPECT_TRUE(file.isSameFileAs(dir_.path("hard")));
  EXPECT_TRUE(file.isSameFileAs(dir_.path("soft")));
  EXPECT_FALSE(file.isSameFileAs(dir_.write("other", "p")));
  EXPECT_FALSE(file.isSameFileAs(dir_.path("missing")));
}

}  // namespace
