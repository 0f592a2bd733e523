#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>

// What tells one regular file from another, and from itself after a change: a file is the same
// file while its device and inode stay; it is unchanged while its size and modification time
// stay too.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;

  static FileIdentity of(const struct stat& st);

  bool sameFile(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  // Same file, unchanged.
  bool operator==(const FileIdentity& other) const;
};

// The identity of the regular file `path` names itself (lstat: a symbolic link is not
// followed, and names no regular file); nothing for anything else or nothing at all.
std::optional<FileIdentity> regularFileAt(const std::string& path);
