/*
 * Tracks files by path and identity, comparing them before and after each write, and unlinks only
 * those whose identity still matches.
 */
#include "scratch_files.h"

#include <unistd.h>

#include <algorithm>

Status ScratchFiles::record(const std::string& path, const std::function<Status()>& write) {
  const auto entry =
      std::find_if(files_.begin(), files_.end(), [&](const File& f) { return f.path == path; });
  // Must be read before `write` changes the file; a missing file compares unequal to any identity.
  const bool oursBefore = entry != files_.end() && regularFileAt(path) == entry->identity;
  const std::optional<FileIdentity> before = regularFileAt(path);
  // `entry` is used again after this call, so `write` must not change `files_`.
  Status written = write();
  const std::optional<FileIdentity> after = regularFileAt(path);
  if (entry != files_.end()) files_.erase(entry);
  if (after && (oursBefore || after != before)) files_.push_back(File{path, *after});
  return written;
}

void ScratchFiles::removeAllBut(const std::string& kept) {
  std::erase_if(files_, [&](const File& f) {
    if (f.path == kept) return false;
    // A failed unlink leaves the file as the scratch directory would have kept it anyway.
    if (regularFileAt(f.path) == f.identity) ::unlink(f.path.c_str());
    return true;
  });
}
