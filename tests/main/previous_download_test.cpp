/*
 * Tests an object that is told before and after each download which path is in use, and that
 * deletes the file left by the previous download when the name changes. Each test gets a fresh
 * directory under /tmp, takes one PreviousDownload through a series of paths and checks which
 * names remain. What the object remembers from one before/after pair decides what a later pair may
 * delete, so the calls must come in pairs and in order.
 */
#include "previous_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class PreviousDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/previous-download-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // rmdir removes nothing but an empty directory, so a test that creates a new name must add it
    // here. unlink on an absent name just fails, and that is ignored.
    for (const char* name : {"a", "b", "c", "link"}) ::unlink(path(name).c_str());
    ::rmdir(dir_.c_str());
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  static void write(const std::string& p) { std::ofstream(p) << "bytes"; }
  static bool exists(const std::string& p) {
    struct stat st {};
    // lstat looks at the link itself, so a symbolic link counts as existing whatever its target.
    return ::lstat(p.c_str(), &st) == 0;
  }
  // One invocation: the download creates its file (or leaves it missing).
  void download(PreviousDownload& previous, const std::string& p, bool creates = true) {
    previous.beforeDownload(p);
    if (creates) write(p);
    previous.afterDownload(p);
  }

  std::string dir_;
};

TEST_F(PreviousDownloadTest, RemovesTheEarlierPictureOfAnotherName) {
  PreviousDownload previous;
  download(previous, path("a"));
  download(previous, path("b"));
  EXPECT_FALSE(exists(path("a")));
  EXPECT_TRUE(exists(path("b")));
}

TEST_F(PreviousDownloadTest, KeepsThePictureWhenTheNameRepeats) {
  PreviousDownload previous;
  download(previous, path("a"));
  download(previous, path("a"));
  EXPECT_TRUE(exists(path("a")));
  // Still ours after being rewritten, so the next name removes it.
  download(previous, path("b"));
  EXPECT_FALSE(exists(path("a")));
}

TEST_F(PreviousDownloadTest, NeverRemovesAFileThatWasThereBefore) {
  write(path("a"));
  PreviousDownload previous;
  download(previous, path("a"));
  download(previous, path("b"));
  EXPECT_TRUE(exists(path("a")));
}

TEST_F(PreviousDownloadTest, LeavesWhatReplacedOurFile) {
  write(path("c"));
  PreviousDownload previous;
  download(previous, path("a"));
  ::unlink(path("a").c_str());
  ASSERT_EQ(::symlink(path("c").c_str(), path("a").c_str()), 0);
  download(previous, path("b"));
  EXPECT_TRUE(exists(path("a")));
  EXPECT_TRUE(exists(path("c")));
}

TEST_F(PreviousDownloadTest, LeavesAFileALaterStageRewrote) {
  PreviousDownload previous;
  download(previous, path("a"));
  // This rewrite happens outside a before/after pair. The file grows from 5 bytes to 44, so its
  // size alone shows that it changed.
  std::ofstream(path("a")) << "a thumbnail now, longer than the picture was";
  download(previous, path("b"));
  EXPECT_TRUE(exists(path("a")));
}

TEST_F(PreviousDownloadTest, LeavesSymbolicLinksAndNothingCreatedAlone) {
  write(path("c"));
  PreviousDownload previous;
  previous.beforeDownload(path("link"));
  // The link appears between the two calls, just as a new download would, yet it must not be taken
  // for one.
  ASSERT_EQ(::symlink(path("c").c_str(), path("link").c_str()), 0);
  previous.afterDownload(path("link"));
  download(previous, path("a"), false);  // a download that failed before creating its file
  EXPECT_TRUE(exists(path("link")));
  EXPECT_TRUE(exists(path("c")));
}

}  // namespace
