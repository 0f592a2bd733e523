/*
 * Follows an output file from creation through write and close to removal, checking both the
 * answers given and what is left on disk. create shows the file at its path at once, while
 * createUnnamed gives it a name only at close. Some tests queue answers for write(2) and close(2)
 * through system_calls, whose state is shared and so is reset around each test. The rule running
 * through the rest is that files, links and other things the function did not write are neither
 * changed nor removed.
 */
#include "base/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "support/read_file.h"
#include "support/temp_dir.h"
#include "system_calls.h"

namespace {

using system_calls::Answer;
using system_calls::Call;

// The first word becomes the error's type. The second, left out here, is the verb that starts a
// creation failure's message, which is then "open".
constexpr FileErrors kErrors{"FileError"};

// The span points into the text and copies nothing, so the text must outlive the write.
std::span<const std::byte> bytesOf(std::string_view text) { return std::as_bytes(std::span(text)); }

// lstat does not follow links, so a dangling link still counts as existing; stat would report it
// as missing.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

class OutputFileTest : public ::testing::Test {
 protected:
  // Drops answers and counts a previous test may have left, which would otherwise reach this
  // test's calls.
  void SetUp() override { system_calls::reset(); }
  void TearDown() override { system_calls::reset(); }

  TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in order of
  // declaration.
  std::string path_ = dir_.path("out");
};

TEST_F(OutputFileTest, CreatesTruncatingWithPermissionsBeforeTheUmask) {
  // Longer than the "new" written at the end, so leftover bytes would show. The loop unlinks it
  // first, since a file the function did not write would make create fail.
  dir_.write("out", "an earlier, longer picture");
  // The file is asked for with 0666 and the umask takes bits away: 0666 without 022 is 0644, and
  // with a umask of 0 it stays 0666.
  for (const auto& [umask, mode] : {std::pair{022, 0644}, std::pair{0, 0666}}) {
    SCOPED_TRACE(umask);
    ::unlink(path_.c_str());
    // The umask belongs to the whole process, so it is put back right after create and before any
    // assertion can leave the test.
    const mode_t before = ::umask(static_cast<mode_t>(umask));
    auto file = OutputFile::create(path_, kErrors);
    ::umask(before);
    ASSERT_TRUE(file) << file.error().message;
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, static_cast<mode_t>(mode));
  }
  // The path still holds the file made by the last round. It is the function's own, so this create
  // may replace it.
  auto file = OutputFile::create(path_, kErrors);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write(bytesOf("new")));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(readFile(path_), "new");
}

TEST_F(OutputFileTest, AFailedCreateSaysWhichWordTheCallerGaveIt) {
  const auto opened = OutputFile::create(dir_.path(), kErrors);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().type, "FileError");
  EXPECT_EQ(opened.error().message, "open " + dir_.path() + ": Is a directory");
  // The caller's second word takes the place of "open" in the message.
  const auto created =
      OutputFile::create(dir_.path("missing/out"), FileErrors{"ImageError", "create"});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().type, "ImageError");
  EXPECT_EQ(created.error().message,
            "create " + dir_.path("missing/out") + ": No such file or directory");
}

// What write(2) and close(2) can answer, and what the owner makes of it.
struct SystemCase {
  const char* name;
  // Handed out to the matching calls once the file is open; calls beyond them reach the real
  // system.
  std::vector<Answer> answers;
  std::string writeFailure;  // "" when the write succeeds; else after "write <path>: "
  std::string closeFailure;  // likewise after "close <path>: "
  int writes;                // calls of write(2) made
};

// GoogleTest finds this by its name and argument type; without it, a failing case would be printed
// as raw bytes.
void PrintTo(const SystemCase& c, std::ostream* out) { *out << c.name; }

class OutputFileCalls : public OutputFileTest, public ::testing::WithParamInterface<SystemCase> {};

// Each case runs the same create, write and close, with the queued answers deciding which step
// fails. Both results are taken before either is checked, so close is also tested after a failed
// write.
TEST_P(OutputFileCalls, AnswerAsTheKernelSays) {
  const SystemCase& c = GetParam();
  auto file = OutputFile::create(path_, kErrors);
  ASSERT_TRUE(file);
  // Queued only after create has succeeded, so that the answers meet the write and close under
  // test.
  for (const Answer& a : c.answers) system_calls::queue(a);
  const Status written = file->write(bytesOf("picture bytes"));
  const Status closed = file->close();
  // Kept because the descriptor is looked up again after the owner has let go of it.
  const int descriptor = system_calls::lastDescriptor(Call::kClose);

  if (c.writeFailure.empty()) {
    EXPECT_TRUE(written) << written.error().message;
    EXPECT_EQ(readFile(path_), "picture bytes");
  } else {
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().type, "FileError");
    EXPECT_EQ(written.error().message, "write " + path_ + ": " + c.writeFailure);
  }
  if (c.closeFailure.empty()) {
    EXPECT_TRUE(closed) << closed.error().message;
  } else {
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message, "close " + path_ + ": " + c.closeFailure);
  }
  // Tells a retry from giving up: an interrupted write needs a second call, while a zero-byte
  // write or EIO must stop after one.
  EXPECT_EQ(system_calls::count(Call::kWrite), c.writes);
  // Closed once, whatever close(2) answered: a second close could hit another thread's file.
  EXPECT_EQ(system_calls::count(Call::kClose), 1);
  // fcntl fails on a descriptor that is not open, which shows it was released even where close(2)
  // reported an error.
  EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1);
}

// The function at the end puts each case's name into the test's name, so the names must be unique
// and hold no blanks.
INSTANTIATE_TEST_SUITE_P(
    Kernel, OutputFileCalls,
    ::testing::Values(
        SystemCase{"plain", {}, "", "", 1},
        SystemCase{"interrupted_write_is_retried", {{Call::kWrite, -1, EINTR}}, "", "", 2},
        // A write that takes nothing would take nothing again: an error, not a loop.
        SystemCase{"zero_byte_write", {{Call::kWrite, 0}}, "short write", "", 1},
        SystemCase{"write_error", {{Call::kWrite, -1, EIO}}, "Input/output error", "", 1},
        // Linux has released the descriptor when close(2) reports EINTR.
        SystemCase{"interrupted_close_closed", {{Call::kClose, -1, EINTR, true}}, "", "", 1},
        // A deferred write error (NFS, quota) arrives at close.
        SystemCase{"close_reports_deferred_error",
                   {{Call::kClose, -1, EDQUOT, true}},
                   "",
                   "Disk quota exceeded",
                   1}),
    [](const auto& test) { return std::string(test.param.name); });

// remove must judge by the file now at the path, not by the path alone, because the name can come
// to stand for something else after creation.
TEST_F(OutputFileTest, RemovesOnlyTheRegularFileItCreated) {
  // Its own file, open or closed.
  for (bool closeFirst : {false, true}) {
    auto file = OutputFile::create(path_, kErrors);
    ASSERT_TRUE(file);
    if (closeFirst) {
      ASSERT_TRUE(file->close());
    }
    file->remove();
    EXPECT_FALSE(exists(path_)) << closeFirst;
  }
  // A file put in its place stays, and so does a symbolic link.
  {
    auto file = OutputFile::create(path_, kErrors);
    ASSERT_TRUE(file);
    const std::string other = dir_.write("other", "someone else's");
    // rename puts the other file at the path in one step while the OutputFile still holds the one
    // it created.
    std::filesystem::rename(other, path_);
    file->remove();
    EXPECT_EQ(readFile(path_), "someone else's");
    ::unlink(path_.c_str());
    std::filesystem::create_symlink(dir_.write("target", "t"), path_);
    // Called again on the same object: neither the link nor its target is the file it created, so
    // the link must stay.
    file->remove();
    EXPECT_TRUE(std::filesystem::is_symlink(path_));
  }
}

// Nothing is written through: what stands at the path is replaced only when the function wrote
// it, and anything else fails the creation and stays as it is.
TEST_F(OutputFileTest, ReplacesOnlyAPlainFileTheFunctionWrote) {
  const std::string target = dir_.write("target", "the target");
  struct Case {
    const char* name;
    // Puts the obstacle at path_. It runs anew for each case and for both ways of creating, since
    // the path is cleared after each round.
    std::function<void()> plant;
    std::string message;
  } cases[] = {
      {"someone else's file", [&] { dir_.write("out", "someone else's"); },
       path_ + " exists and was not written by this function"},
      {"symbolic link", [&] { std::filesystem::create_symlink(target, path_); },
       "open " + path_ + ": is a symbolic link"},
      {"dangling link", [&] { std::filesystem::create_symlink(dir_.path("nothing"), path_); },
       "open " + path_ + ": is a symbolic link"},
      {"hard link", [&] { std::filesystem::create_hard_link(target, path_); },
       "open " + path_ + ": has more than one link"},
      {"directory", [&] { std::filesystem::create_directory(path_); },
       "open " + path_ + ": Is a directory"},
      {"named pipe", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0); },
       "open " + path_ + ": is a named pipe"},
  };
  for (bool unnamed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (unnamed ? ", unnamed" : ""));
      c.plant();
      struct stat before {};
      // Also catches a plant that failed: an ASSERT inside the lambda leaves only the lambda, but
      // then nothing stands at the path and this one ends the test.
      ASSERT_EQ(::lstat(path_.c_str(), &before), 0);
      // createUnnamed must refuse an occupied path at once with the same message, not first at
      // close.
      const auto file =
          unnamed ? OutputFile::createUnnamed(path_, kErrors) : OutputFile::create(path_, kErrors);
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error().type, "FileError");
      EXPECT_EQ(file.error().message, c.message);
      struct stat after {};
      ASSERT_EQ(::lstat(path_.c_str(), &after), 0);
      // The same inode shows the entry was left in place and not swapped for a new file.
      EXPECT_EQ(after.st_ino, before.st_ino);
      // For the symbolic and hard links, a truncating open would have emptied this file.
      EXPECT_EQ(readFile(target), "the target");
      // Creating through the dangling link would have made this file.
      EXPECT_FALSE(exists(dir_.path("nothing")));
      // Removes a link itself and not what it points to, so the target is still there for the next
      // case.
      std::filesystem::remove(path_);
    }
  }
  EXPECT_EQ(OutputFile::create("/dev/null", kErrors).error().message,
            "open /dev/null: is a device");
}

TEST_F(OutputFileTest, ReplacesItsOwnFileWithANewOne) {
  for (bool unnamed : {false, true}) {
    SCOPED_TRACE(unnamed);
    // In the second round the path holds the file the first round wrote, which create may replace
    // as well.
    auto first = OutputFile::create(path_, kErrors);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->write(bytesOf("a longer first picture")));
    ASSERT_TRUE(first->close());
    // Whoever still reads the first file reads it whole: it is not written through.
    std::ifstream reader(path_, std::ios::binary);
    auto second =
        unnamed ? OutputFile::createUnnamed(path_, kErrors) : OutputFile::create(path_, kErrors);
    ASSERT_TRUE(second) << second.error().message;
    ASSERT_TRUE(second->write(bytesOf("short")));
    ASSERT_TRUE(second->close());
    EXPECT_EQ(readFile(path_), "short");
    // Read only after the second file is closed: had that been written into the same inode, the
    // reader would find "short" here.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "a longer first picture");
    struct stat after {};
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    // A single link means the new file kept no second name from the way it was put in place.
    EXPECT_EQ(after.st_nlink, 1u);
  }
}

// Takes the ways an unnamed file can end in turn: dropped without close, removed, closed onto a
// name taken meanwhile, and closed onto a free one. Only the last leaves the picture at the path.
TEST_F(OutputFileTest, AnUnnamedFileShowsOnlyOnceClosed) {
  {
    auto file = OutputFile::createUnnamed(path_, kErrors);
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_TRUE(file->write(bytesOf("half a picture")));
    EXPECT_FALSE(exists(path_));
    // An early return: nothing of it is left.
  }
  EXPECT_FALSE(exists(path_));
  auto failed = OutputFile::createUnnamed(path_, kErrors);
  ASSERT_TRUE(failed);
  ASSERT_TRUE(failed->write(bytesOf("cut off")));
  // Here remove comes before any close, so there is no name to take away and the path must stay
  // empty.
  failed->remove();
  EXPECT_FALSE(exists(path_));

  auto file = OutputFile::createUnnamed(path_, kErrors);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write(bytesOf("the picture")));
  // The name was taken meanwhile: a file of someone else's is left, and the copy is not named.
  dir_.write("out", "someone else's");
  // The path was free at creation, so the clash can only come to light when close gives the file
  // its name.
  const Status closed = file->close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, path_ + " exists and was not written by this function");
  // After the failed close the path belongs to the other file, and cleaning up must not delete it.
  file->remove();
  EXPECT_EQ(readFile(path_), "someone else's");
  std::filesystem::remove(path_);

  // With the path free again the same steps succeed, so the failure above came from the taken name
  // alone.
  auto named = OutputFile::createUnnamed(path_, kErrors);
  ASSERT_TRUE(named);
  ASSERT_TRUE(named->write(bytesOf("the picture")));
  ASSERT_TRUE(named->close());
  EXPECT_EQ(readFile(path_), "the picture");
  EXPECT_EQ(
      std::filesystem::directory_iterator(dir_.path()) == std::filesystem::directory_iterator(),
      false);
}

}  // namespace
