/*
 * Takes a file's identity before and after changes to show the two comparisons apart: sameFile
 * asks whether it is one file, == also whether it is unchanged.
 */
#include "base/file_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace {

TEST(FileIdentity, NamesOnlyRegularFilesAndTellsAChange) {
  TempDir dir;
  const std::string path = dir.write("file", "bytes");
  const std::optional<FileIdentity> first = regularFileAt(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(regularFileAt(path), first);

  // Appending keeps the file but changes its size, so sameFile must hold while == fails.
  std::ofstream(path, std::ios::app) << "more";
  const std::optional<FileIdentity> grown = regularFileAt(path);
  ASSERT_TRUE(grown);
  EXPECT_TRUE(grown->sameFile(*first));
  EXPECT_NE(*grown, *first);

  // Equal bytes in another file do not make it the same file.
  const std::optional<FileIdentity> other = regularFileAt(dir.write("other", "bytes"));
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->sameFile(*first));

  std::filesystem::create_symlink(path, dir.path("link"));
  EXPECT_FALSE(regularFileAt(dir.path("link")));  // not followed
  EXPECT_FALSE(regularFileAt(dir.path()));
  EXPECT_FALSE(regularFileAt(dir.path("missing")));
}

}  // namespace
