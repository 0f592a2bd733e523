#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_identity.h"

// Keeps a warm process from filling /tmp: remembers each scratch file the process wrote (the
// download, the thumbnail, the grayscale copy) and removes them before the next download, so
// every invocation starts with the room an empty /tmp has, whatever the ones before it did.
// A file is removed only while it is still the regular file the process wrote (same device,
// inode, size and modification time), so whatever replaced it, a symbolic link included,
// stays; so does every file the process never wrote.
class ScratchFiles {
 public:
  // Runs `write`, a step that writes the file at `path`, and records that file as the
  // process's when the step created or changed it (a copy it cut off included), or when it
  // was the process's already; a file the step left alone is not taken for one of ours.
  Status record(const std::string& path, const std::function<Status()>& write);

  // Removes every recorded file still unchanged, except the one at `kept` (the download about
  // to rewrite it), and forgets them.
  void removeAllBut(const std::string& kept);

 private:
  struct File {
    std::string path;
    FileIdentity identity;
  };

  std::vector<File> files_;
};
