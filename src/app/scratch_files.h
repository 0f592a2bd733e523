#pragma once

#include <string>
#include <vector>

// Keeps a warm process from filling /tmp: remembers the names of the scratch files the process
// writes (the download, the thumbnail, the grayscale copy) and removes those files before the
// next download, so every invocation starts with the room an empty /tmp has, whatever the ones
// before it did. A file is removed only while it is a regular file of one link that the
// function wrote (base/written_marks.h): whatever took its place stays, a symbolic link
// included, and so does every file the function never wrote.
class ScratchFiles {
 public:
  // Notes `path` as a name a stage of this process writes.
  void remember(const std::string& path);

  // Removes the function's files at every remembered name except `kept` (the download about to
  // replace it), and forgets those names.
  void removeAllBut(const std::string& kept);

 private:
  std::vector<std::string> paths_;
};
