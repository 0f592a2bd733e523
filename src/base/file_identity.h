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

// Why the entry `st` describes is not a file a program may take for the one of its name: that is
// a regular file with a single link (a second link is a name elsewhere that would follow every
// change). Empty for such a file; otherwise "is a symbolic link", "Is a directory" (the
// system's text for a directory), "is a named pipe", "is a device", "is a socket" or "has more
// than one link".
std::string notAPlainFile(const struct stat& st);
