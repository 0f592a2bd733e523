#include "previous_download.h"

#include <sys/stat.h>
#include <unistd.h>

std::optional<PreviousDownload::File> PreviousDownload::regularFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return File{path, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

void PreviousDownload::beforeDownload(const std::string& path) {
  if (created_ && created_->path != path) {
    const std::optional<File> now = regularFile(created_->path);
    if (now && now->device == created_->device && now->inode == created_->inode &&
        now->size == created_->size && now->modified.tv_sec == created_->modified.tv_sec &&
        now->modified.tv_nsec == created_->modified.tv_nsec) {
      // A failed unlink leaves the file as the scratch directory would have kept it anyway.
      ::unlink(created_->path.c_str());
    }
    created_.reset();
  }
  struct stat st {};
  existedBefore_ = ::lstat(path.c_str(), &st) == 0;
}

void PreviousDownload::afterDownload(const std::string& path) {
  // The same name again: the download rewrote a file of ours, which stays ours.
  const bool ours = !existedBefore_ || (created_ && created_->path == path);
  created_ = ours ? regularFile(path) : std::nullopt;
}
