#include "previous_download.h"

#include <sys/stat.h>
#include <unistd.h>

void PreviousDownload::beforeDownload(const std::string& path) {
  if (created_ && created_->path != path) {
    struct stat st {};
    if (::lstat(created_->path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_dev == created_->device && st.st_ino == created_->inode) {
      // A failed unlink leaves the file as the scratch directory would have kept it anyway.
      ::unlink(created_->path.c_str());
    }
    created_.reset();
  }
  struct stat st {};
  existedBefore_ = ::lstat(path.c_str(), &st) == 0;
}

void PreviousDownload::afterDownload(const std::string& path) {
  // The same name again: the download rewrote our own file in place, which stays ours.
  if (created_ && created_->path == path) return;
  struct stat st {};
  if (!existedBefore_ && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    created_ = File{path, st.st_dev, st.st_ino};
  }
}
