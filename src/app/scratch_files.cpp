#include "app/scratch_files.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/file_identity.h"
#include "base/written_marks.h"

void ScratchFiles::remember(const std::string& path) {
  if (std::ranges::find(paths_, path) == paths_.end()) paths_.push_back(path);
}

void ScratchFiles::removeAllBut(const std::string& kept) {
  std::erase_if(paths_, [&](const std::string& path) {
    if (path == kept) return false;
    struct stat st {};
    // A failed unlink leaves the file as the scratch directory would have kept it anyway.
    if (::lstat(path.c_str(), &st) == 0 && notAPlainFile(st).empty() &&
        written_marks::isMarked(path, st)) {
      written_marks::remove(path, st);
    }
    return true;
  });
}
