/*
 * Checks which recorded files ScratchFiles deletes and which it leaves. Paths are recorded with
 * remember, mostly through the writes helper, which then creates a real file in the fixture's
 * temporary directory. removeAllBut is given the one path to keep, and exists looks at what is
 * left on disk. Later tests put something else at a recorded path first, because a matching name
 * alone must not cost a file its life.
 */
#include "app/scratch_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "base/output_file.h"
#include "support/temp_dir.h"

namespace {

class ScratchFilesTest : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return dir_.path(name); }
  static bool exists(const std::string& p) {
    struct stat st {};
    // lstat looks at the link itself, so a symlink counts as present even if its target is gone.
    return ::lstat(p.c_str(), &st) == 0;
  }
  // A stage's file, written as the stages write theirs.
  void writes(const std::string& p) {
    // Recorded before creation, so the name is known even when create fails.
    files_.remember(p);
    auto file = OutputFile::create(p, FileErrors{"FileError"});
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_TRUE(file->close());
  }

  TempDir dir_;
  ScratchFiles files_;
};

TEST_F(ScratchFilesTest, RemovesEveryFileOfTheRoadBeforeTheNextDownload) {
  writes(path("a"));
  writes(path("resized.png"));
  writes(path("grayscale.png"));
  files_.removeAllBut(path("b"));
  EXPECT_FALSE(exists(path("a")));
  EXPECT_FALSE(exists(path("resized.png")));
  EXPECT_FALSE(exists(path("grayscale.png")));
}

TEST_F(ScratchFilesTest, KeepsTheFileTheNextDownloadReplacesAndStillKnowsItsName) {
  writes(path("a"));
  files_.removeAllBut(path("a"));
  EXPECT_TRUE(exists(path("a")));
  files_.removeAllBut(path("b"));
  EXPECT_FALSE(exists(path("a")));
}

TEST_F(ScratchFilesTest, LeavesWhatTookTheNameOfOurFile) {
  const std::string other = dir_.write("c", "someone else's");
  writes(path("a"));
  ::unlink(path("a").c_str());
  ASSERT_EQ(::symlink(other.c_str(), path("a").c_str()), 0);
  writes(path("resized.png"));
  ::unlink(path("resized.png").c_str());
  dir_.write("resized.png", "placed since by someone else");
  writes(path("grayscale.png"));
  // The name still leads to our own file, but its link count is now 2.
  ASSERT_EQ(::link(path("grayscale.png").c_str(), path("second-name").c_str()), 0);
  files_.removeAllBut(path("b"));
  EXPECT_TRUE(exists(path("a")));
  EXPECT_TRUE(exists(other));
  EXPECT_TRUE(exists(path("resized.png")));
  EXPECT_TRUE(exists(path("grayscale.png")));  // a hard link shares every change: left alone
}

TEST_F(ScratchFilesTest, NeverRemovesAFileAtANameTheProcessDidNotWrite) {
  dir_.write("a", "someone else's");
  files_.remember(path("a"));  // a download of that name that failed
  files_.removeAllBut(path("b"));
  EXPECT_TRUE(exists(path("a")));
}

}  // namespace
