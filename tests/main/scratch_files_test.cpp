/*
 * Checks which files a ScratchFiles removes, by running steps through record() in a temporary
 * directory and then calling removeAllBut() with one path to spare. Ownership shows only in the
 * file system: what a recorded step wrote is gone after the sweep, while what it left alone, or
 * what others changed since, is still there. The last sweep of each test spares "b", a name no
 * test creates, so nothing survives it merely by being named.
 */
#include "scratch_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace {

class ScratchFilesTest : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return dir_.path(name); }
  static void write(const std::string& p, const std::string& text = "bytes") {
    std::ofstream(p) << text;
  }
  static bool exists(const std::string& p) {
    // lstat() looks at the link itself, so a symbolic link counts as present whatever became of
    // its target.
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
  }
  // A step that writes `p` and succeeds.
  Status writes(const std::string& p, const std::string& text = "bytes") {
    return files_.record(p, [&] {
      write(p, text);
      return Status{};
    });
  }
  // A step that fails without touching `p`.
  Status failsEarly(const std::string& p) {
    return files_.record(
        p, [] { return Status{fail(ErrorKind::Refused, "RequestError", "refused")}; });
  }

  // Members are destroyed in reverse order, so files_ goes while its directory still exists.
  TempDir dir_;
  ScratchFiles files_;
};

TEST_F(ScratchFilesTest, RemovesEveryFileOfTheRoadBeforeTheNextDownload) {
  ASSERT_TRUE(writes(path("a")));
  ASSERT_TRUE(writes(path("resized.png")));
  ASSERT_TRUE(writes(path("grayscale.png")));
  files_.removeAllBut(path("b"));
  EXPECT_FALSE(exists(path("a")));
  EXPECT_FALSE(exists(path("resized.png")));
  EXPECT_FALSE(exists(path("grayscale.png")));
}

TEST_F(ScratchFilesTest, KeepsTheFileTheNextDownloadRewritesAndStillOwnsIt) {
  ASSERT_TRUE(writes(path("a")));
  // Sparing a path must keep the claim on it as well as the file; otherwise the last sweep would
  // leave "a" behind.
  files_.removeAllBut(path("a"));
  EXPECT_TRUE(exists(path("a")));
  // The download of that name fails before writing: the file stays, and stays ours.
  EXPECT_FALSE(failsEarly(path("a")));
  files_.removeAllBut(path("b"));
  EXPECT_FALSE(exists(path("a")));
}

TEST_F(ScratchFilesTest, AFileThereBeforeThatTheProcessRewroteIsOurs) {
  // Named like a stage's file, as a picture called resized.png is: rewritten, so ours.
  write(path("resized.png"), "placed by someone else");
  // The new text also differs in length, 13 bytes against 22.
  ASSERT_TRUE(writes(path("resized.png"), "the thumbnail"));
  files_.removeAllBut(path("b"));
  EXPECT_FALSE(exists(path("resized.png")));
}

TEST_F(ScratchFilesTest, ACutOffCopyTheStepLeftIsRemovedToo) {
  // The step's error comes back from record() unchanged, yet its failure does not stop the
  // half-written file from being claimed.
  Status failed = files_.record(path("a"), [&] {
    write(path("a"), "half of it");
    return Status{fail(ErrorKind::LocalIo, "FileError", "write: No space left on device")};
  });
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "write: No space left on device");
  files_.removeAllBut(path("b"));
  EXPECT_FALSE(exists(path("a")));
}

TEST_F(ScratchFilesTest, NeverRemovesAFileTheProcessLeftAlone) {
  write(path("a"));
  EXPECT_FALSE(failsEarly(path("a")));
  // A step that succeeds without writing its file (nothing does, but the rule is the same).
  write(path("c"));
  ASSERT_TRUE(files_.record(path("c"), [] { return Status{}; }));
  files_.removeAllBut(path("b"));
  EXPECT_TRUE(exists(path("a")));
  EXPECT_TRUE(exists(path("c")));
}

TEST_F(ScratchFilesTest, LeavesWhatReplacedOrRewroteOurFile) {
  write(path("c"));
  ASSERT_TRUE(writes(path("a")));
  ::unlink(path("a").c_str());
  // The name now holds a link that no step made. Both the link and its target "c" have to outlive
  // the sweep.
  ASSERT_EQ(::symlink(path("c").c_str(), path("a").c_str()), 0);
  ASSERT_TRUE(writes(path("resized.png")));
  write(path("resized.png"), "rewritten since by someone else");
  files_.removeAllBut(path("b"));
  EXPECT_TRUE(exists(path("a")));
  EXPECT_TRUE(exists(path("c")));
  EXPECT_TRUE(exists(path("resized.png")));
}

TEST_F(ScratchFilesTest, AFileRewrittenByOthersIsNoLongerOursWhenTheStepLeavesItAlone) {
  ASSERT_TRUE(writes(path("a")));
  write(path("a"), "someone else's now");
  // This sweep spares "a" by name, whoever owns it. The failing step after it then meets content
  // nobody recorded and must not renew the old claim.
  files_.removeAllBut(path("a"));
  EXPECT_FALSE(failsEarly(path("a")));
  files_.removeAllBut(path("b"));
  EXPECT_TRUE(exists(path("a")));
}

TEST_F(ScratchFilesTest, LeavesSymbolicLinksAndForgetsARemovedFile) {
  write(path("c"));
  // Even a link made by the recorded step itself is not claimed.
  ASSERT_TRUE(files_.record(path("link"), [&] {
    EXPECT_EQ(::symlink(path("c").c_str(), path("link").c_str()), 0);
    return Status{};
  }));
  // A download that removed its cut-off copy: a file put there later is not ours.
  ASSERT_TRUE(writes(path("a")));
  // The step leaves nothing at the path, so the claim from the earlier write has to end here.
  EXPECT_FALSE(files_.record(path("a"), [&] {
    ::unlink(path("a").c_str());
    return Status{fail(ErrorKind::Transient, "TransportError", "cut")};
  }));
  write(path("a"), "placed later");
  files_.removeAllBut(path("b"));
  EXPECT_TRUE(exists(path("link")));
  EXPECT_TRUE(exists(path("c")));
  EXPECT_TRUE(exists(path("a")));
}

}  // namespace
