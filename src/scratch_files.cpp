#include "scratch_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

bool ScratchFiles::Identity::operator==(const Identity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

std::optional<ScratchFiles::Identity> ScratchFiles::regularFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

Status ScratchFiles::record(const std::string& path, const std::function<Status()>& write) {
  const auto entry =
      std::find_if(files_.begin(), files_.end(), [&](const File& f) { return f.path == path; });
  const bool oursBefore = entry != files_.end() && regularFile(path) == entry->identity;
  const std::optional<Identity> before = regularFile(path);
  Status written = write();
  const std::optional<Identity> after = regularFile(path);
  if (entry != files_.end()) files_.erase(entry);
  if (after && (oursBefore || after != before)) files_.push_back(File{path, *after});
  return written;
}

void ScratchFiles::removeAllBut(const std::string& kept) {
  std::erase_if(files_, [&](const File& f) {
    if (f.path == kept) return false;
    // A failed unlink leaves the file as the scratch directory would have kept it anyway.
    if (regularFile(f.path) == f.identity) ::unlink(f.path.c_str());
    return true;
  });
}
