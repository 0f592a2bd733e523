#include "base/written_marks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace written_marks {
namespace {

constexpr const char* kAttribute = "user.image-pipeline";
constexpr std::string_view kRecordPrefix = "mark-";
constexpr std::string_view kPendingPrefix = "pending-";
constexpr std::string_view kPartialPrefix = "partial-";

// What tells a file of the function's from one that took its inode later, or changed it since:
// the device, the inode and the time of the last change to the inode (which a write, a new
// link or a new name would move on).
std::string keyOf(const struct stat& st) {
  return std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + "-" +
         std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

std::string recordName(const struct stat& st) { return std::string(kRecordPrefix) + keyOf(st); }

// The record of a file still being written, which a process killed meanwhile leaves: by device
// and inode only, as the file's last change is not known yet.
std::string pendingName(const struct stat& st) {
  return std::string(kPendingPrefix) + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino);
}

// The files this process wrote, by key. Files are written on the main thread, but a stage run
// on its own may run anywhere.
std::mutex writtenLock;
std::vector<std::string> written;

bool writtenHere(const struct stat& st) {
  const std::lock_guard lock(writtenLock);
  return std::ranges::find(written, keyOf(st)) != written.end();
}

void forgetWritten(const struct stat& st) {
  const std::lock_guard lock(writtenLock);
  std::erase(written, keyOf(st));
}

std::string folderOf(const std::string& directory) {
  return directory + "/" + std::string(kFolderName);
}

// The folder when it exists and is the function's: a directory of this user, closed to others.
UniqueFd existingFolder(const std::string& directory) {
  UniqueFd fd(::open(folderOf(directory).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return UniqueFd();
  return fd;
}

// The target of the folder's record `entry`, or nothing.
std::string recordTarget(int folder, const std::string& entry) {
  char target[NAME_MAX + 1];
  const ssize_t length = ::readlinkat(folder, entry.c_str(), target, sizeof target);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) return {};
  return std::string(target, static_cast<std::size_t>(length));
}

// Records the file `st` as `entry`, a symbolic link to its name; a record of that name left by
// a file gone before gives way.
void record(const std::string& path, const std::string& entry) {
  Result<UniqueFd> folder = openFolder(directoryOf(path), FileErrors{"FileError"});
  if (!folder) return;  // the process still knows the file as its own
  const std::string name = nameOf(path);
  if (::symlinkat(name.c_str(), folder->get(), entry.c_str()) == 0 || errno != EEXIST) return;
  ::unlinkat(folder->get(), entry.c_str(), 0);
  ::symlinkat(name.c_str(), folder->get(), entry.c_str());
}

}  // namespace

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void mark(int fd, const std::string& path) {
  if (::fsetxattr(fd, kAttribute, "", 0, 0) == 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0) record(path, pendingName(st));
}

void seal(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  {
    const std::lock_guard lock(writtenLock);
    written.push_back(keyOf(st));
  }
  if (::fgetxattr(fd, kAttribute, nullptr, 0) >= 0) return;
  record(path, recordName(st));
  if (const UniqueFd folder = existingFolder(directoryOf(path))) {
    ::unlinkat(folder.get(), pendingName(st).c_str(), 0);
  }
}

bool isMarked(const std::string& path, const struct stat& st) {
  if (writtenHere(st)) return true;
  if (::lgetxattr(path.c_str(), kAttribute, nullptr, 0) >= 0) return true;
  const UniqueFd folder = existingFolder(directoryOf(path));
  if (!folder) return false;
  const std::string name = nameOf(path);
  return recordTarget(folder.get(), recordName(st)) == name ||
         recordTarget(folder.get(), pendingName(st)) == name;
}

void forget(const std::string& path, const struct stat& st) {
  forgetWritten(st);
  if (const UniqueFd folder = existingFolder(directoryOf(path))) {
    ::unlinkat(folder.get(), recordName(st).c_str(), 0);
    ::unlinkat(folder.get(), pendingName(st).c_str(), 0);
  }
}

bool remove(const std::string& path, const struct stat& st) {
  if (::unlink(path.c_str()) != 0) return false;
  forget(path, st);
  return true;
}

Result<UniqueFd> openFolder(const std::string& directory, FileErrors errors) {
  const std::string folder = folderOf(directory);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return errors.failure(errors.opening, folder, errno);
  }
  UniqueFd fd = existingFolder(directory);
  if (!fd) return errors.notWrittenHere(folder);
  return fd;
}

void tidy(const std::string& directory) {
  const UniqueFd folder = existingFolder(directory);
  if (!folder) return;
  const UniqueFd parent(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The listing's own descriptor, so that the folder's stays for the unlinks.
  DIR* listing = ::fdopendir(::dup(folder.get()));
  if (listing == nullptr) return;
  const std::unique_ptr<DIR, int (*)(DIR*)> closeListing(listing, ::closedir);
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.starts_with(kPartialPrefix)) {
      stale.push_back(name);
    } else if (name.starts_with(kRecordPrefix) || name.starts_with(kPendingPrefix)) {
      // A record stays while its name still gives the file it was made for.
      const std::string target = recordTarget(folder.get(), name);
      struct stat st {};
      if (target.empty() || !parent ||
          ::fstatat(parent.get(), target.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          (recordName(st) != name && pendingName(st) != name)) {
        stale.push_back(name);
      }
    }
  }
  for (const std::string& name : stale) ::unlinkat(folder.get(), name.c_str(), 0);
}

Result<Partial> createPartial(const std::string& directory, FileErrors errors) {
  static std::atomic<unsigned> count = 0;
  Result<UniqueFd> folder = openFolder(directory, errors);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::string name =
      std::string(kPartialPrefix) + std::to_string(::getpid()) + "-" + std::to_string(++count);
  // A name left by an earlier process of the same id, before a start-up could tidy it away.
  ::unlinkat(folder->get(), name.c_str(), 0);
  const std::string path = folderOf(directory) + "/" + name;
  UniqueFd fd(::openat(folder->get(), name.c_str(),
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return errors.failure(errors.opening, path, errno);
  return Partial{std::move(fd), path};
}

}  // namespace written_marks
