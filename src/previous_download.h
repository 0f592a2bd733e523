#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>

// Keeps a warm process from filling /tmp with pictures: remembers the file the last download
// created, and removes it before a download to another name. Only a regular file that a
// download itself created (not one that was there before) is ever removed, and only while it
// is unchanged since, so a later stage that rewrote it (a picture named like a stage's own
// scratch file) keeps its file.
class PreviousDownload {
 public:
  // Call before downloading to `path`.
  void beforeDownload(const std::string& path);
  // Call after the download to `path`, whatever its outcome.
  void afterDownload(const std::string& path);

 private:
  struct File {
    std::string path;
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
  };
  static std::optional<File> regularFile(const std::string& path);

  std::optional<File> created_;
  bool existedBefore_ = false;
};
