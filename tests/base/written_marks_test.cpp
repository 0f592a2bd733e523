#include "base/written_marks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/output_file.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "system_calls.h"

namespace {

using system_calls::Call;

constexpr FileErrors kErrors{"FileError"};

std::span<const std::byte> bytesOf(std::string_view text) { return std::as_bytes(std::span(text)); }

class WrittenMarksTest : public ::testing::Test {
 protected:
  void SetUp() override { system_calls::reset(); }
  void TearDown() override { system_calls::reset(); }

  std::vector<std::string> inFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    return names;
  }

  TempDir dir_;
  std::string path_ = dir_.path("picture.png");
  std::string folder_ = dir_.path(".image-pipeline");
};

// Where the file system has no files without a name (EOPNOTSUPP; EISDIR from a kernel before
// 3.11), a download in progress lives in the function's folder, never under its own name.
TEST_F(WrittenMarksTest, WithoutUnnamedFilesACopyInProgressLivesInTheFunctionsFolder) {
  for (int refusal : {EOPNOTSUPP, EISDIR}) {
    SCOPED_TRACE(refusal);
    system_calls::queue({Call::kOpenUnnamed, -1, refusal});
    auto file = OutputFile::createUnnamed(path_, kErrors);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(system_calls::count(Call::kOpenUnnamed), 1);
    ASSERT_TRUE(file->write(bytesOf("the picture")));
    EXPECT_FALSE(std::filesystem::exists(path_));
    struct stat folder {};
    ASSERT_EQ(::lstat(folder_.c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    ASSERT_EQ(inFolder().size(), 1u);
    EXPECT_TRUE(inFolder()[0].starts_with("partial-"));
    ASSERT_TRUE(file->close());
    EXPECT_EQ(readFile(path_), "the picture");
    EXPECT_EQ(std::filesystem::hard_link_count(path_), 1u);
    EXPECT_TRUE(inFolder().empty());
    system_calls::reset();
  }
  // A failed copy and one abandoned by an early return leave nothing either.
  for (bool failed : {true, false}) {
    system_calls::queue({Call::kOpenUnnamed, -1, EOPNOTSUPP});
    auto file = OutputFile::createUnnamed(dir_.path("other.png"), kErrors);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(bytesOf("half")));
    if (failed) file->remove();
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path("other.png")));
  EXPECT_TRUE(inFolder().empty());
  EXPECT_EQ(readFile(path_), "the picture");
}

TEST_F(WrittenMarksTest, AFolderOfTheNameThatIsNotTheFunctionsIsNotUsed) {
  const std::string cause = folder_ + " exists and was not written by this function";
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    if (variant == 0) std::ofstream(folder_) << "someone else's";
    if (variant == 1) std::filesystem::create_directory_symlink(dir_.path(), folder_);
    if (variant == 2) {
      ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
    }
    system_calls::queue({Call::kOpenUnnamed, -1, EOPNOTSUPP});
    const auto file = OutputFile::createUnnamed(path_, kErrors);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, cause);
    EXPECT_FALSE(std::filesystem::exists(path_));
    std::filesystem::remove(folder_);
  }
}

// Where the file system takes no user attributes (tmpfs before Linux 6.6), records in the folder
// mark the function's files: one while the file is being written, which a process killed then
// leaves, and one of the finished file.
TEST_F(WrittenMarksTest, WithoutAttributesRecordsMarkTheFunctionsFiles) {
  system_calls::queue({Call::kSetAttribute, -1, EOPNOTSUPP});
  auto file = OutputFile::create(path_, kErrors);
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_EQ(system_calls::count(Call::kSetAttribute), 1);
  ASSERT_TRUE(file->write(bytesOf("the thumbnail")));
  struct stat st {};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  ASSERT_EQ(inFolder().size(), 1u);
  EXPECT_TRUE(inFolder()[0].starts_with("pending-"));
  // As a process killed now leaves it: the next one takes it for the function's.
  EXPECT_TRUE(written_marks::isMarked(path_, st));
  ASSERT_TRUE(file->close());
  ASSERT_EQ(inFolder().size(), 1u);
  EXPECT_TRUE(inFolder()[0].starts_with("mark-"));
  EXPECT_EQ(std::filesystem::read_symlink(folder_ + "/" + inFolder()[0]), "picture.png");
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(written_marks::isMarked(path_, st));
  // A later write by someone else changes the file: no longer the one recorded. (This process
  // remembers what it wrote by the same key, so the record alone decides here.)
  { std::ofstream(path_, std::ios::app) << " and more"; }
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_FALSE(written_marks::isMarked(path_, st));
  // Replaced by the function, the old record goes with the old file.
  std::filesystem::remove(path_);
  system_calls::queue({Call::kSetAttribute, -1, EOPNOTSUPP});
  auto second = OutputFile::create(path_, kErrors);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->close());
  system_calls::queue({Call::kSetAttribute, -1, EOPNOTSUPP});
  auto third = OutputFile::create(path_, kErrors);
  ASSERT_TRUE(third) << third.error().message;
  ASSERT_TRUE(third->close());
  // The first file's record, stale until a start-up tidies it, and the third's.
  EXPECT_EQ(inFolder().size(), 2u);
}

// What a process killed in the middle of a copy, or before it removed a file, leaves in the
// folder goes at the next start-up; the records of files still there stay.
TEST_F(WrittenMarksTest, TidyingEmptiesWhatKilledProcessesLeft) {
  // A copy in progress when its process was killed.
  ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  std::ofstream(folder_ + "/partial-4242-1") << "half a picture";

  const std::string kept = dir_.path("kept.png");
  std::ofstream(kept) << "a file the records name";
  struct stat st {};
  ASSERT_EQ(::lstat(kept.c_str(), &st), 0);
  const std::string record = "mark-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) +
                             "-" + std::to_string(st.st_ctim.tv_sec) + "." +
                             std::to_string(st.st_ctim.tv_nsec);
  ASSERT_EQ(::symlink("kept.png", (folder_ + "/" + record).c_str()), 0);
  ASSERT_EQ(::symlink("gone.png", (folder_ + "/mark-1-2-3.4").c_str()), 0);
  ASSERT_EQ(::symlink("kept.png", (folder_ + "/mark-1-2-3.5").c_str()), 0);

  written_marks::tidy(dir_.path());
  EXPECT_EQ(inFolder(), std::vector<std::string>{record});
  EXPECT_EQ(readFile(kept), "a file the records name");
  // A record marks its file as the function's, for any later process.
  EXPECT_TRUE(written_marks::isMarked(kept, st));
}

// A start-up's tidy beside another live process of the function on the same /tmp: the copy that
// process still writes stays, and gets its name when complete; a dead process's goes.
TEST_F(WrittenMarksTest, TidyingLeavesTheCopyALiveProcessStillWrites) {
  system_calls::queue({Call::kOpenUnnamed, -1, EOPNOTSUPP});
  auto file = OutputFile::createUnnamed(path_, kErrors);
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_TRUE(file->write(bytesOf("the picture")));
  const std::vector<std::string> live = inFolder();
  ASSERT_EQ(live.size(), 1u);
  std::ofstream(folder_ + "/partial-4242-1") << "half a picture";

  written_marks::tidy(dir_.path());
  EXPECT_EQ(inFolder(), live);
  const Status closed = file->close();
  ASSERT_TRUE(closed) << closed.error().message;
  EXPECT_EQ(readFile(path_), "the picture");
  EXPECT_TRUE(inFolder().empty());
}

}  // namespace
