/*
 * Takes a file's identity from its stat data and compares two of them, down to the modification
 * time's nanoseconds.
 */
#include "base/file_identity.h"

FileIdentity FileIdentity::of(const struct stat& st) {
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool FileIdentity::operator==(const FileIdentity& other) const {
  return sameFile(other) && size == other.size && modified.tv_sec == other.modified.tv_sec &&
         modified.tv_nsec == other.modified.tv_nsec;
}

std::optional<FileIdentity> regularFileAt(const std::string& path) {
  struct stat st {};
  // st is filled only when lstat succeeds, so its mode is tested second.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity::of(st);
}
