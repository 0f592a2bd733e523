#include "base/written_marks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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

// The files this process wrote and could not give the attribute, by key. A file with the
// attribute is known by it alone: where the file system's times are whole seconds (ext4 with
// 128-byte inodes) and an inode freed is taken again, a file made within the same second at the
// same name has the same key. Files are written on the main thread, but a stage run on its own
// may run anywhere.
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

// Unlinks the download in progress `name` in the folder unless a live process still writes it:
// its writer holds a lock on it (flock(2), which ends with the writer's descriptor, however its
// process ends). True when the name is free. Where the file system has no locks, the partial is
// taken for one whose process ended.
bool removeUnlessHeld(int folder, const std::string& name) {
  const UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd && errno == ENOENT) return true;
  if (fd) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
    // Another tidy may have removed it and its writer's retry taken the name since.
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd.get(), &opened) != 0 ||
        ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
      return false;
    }
  }
  return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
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
  if (::fgetxattr(fd, kAttribute, nullptr, 0) >= 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  {
    const std::lock_guard lock(writtenLock);
    written.push_back(keyOf(st));
  }
  record(path, recordName(st));
  if (const UniqueFd folder = existingFolder(directoryOf(path))) {
    ::unlinkat(folder.get(), pendingName(st).c_str(), 0);
  }
}

bool isMarked(const std::string& path, const struct stat& st) {
  if (::lgetxattr(path.c_str(), kAttribute, nullptr, 0) >= 0) return true;
  if (writtenHere(st)) return true;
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
  std::vector<std::string> partials;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.starts_with(kPartialPrefix)) {
      partials.push_back(name);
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
  for (const std::string& name : partials) removeUnlessHeld(folder.get(), name);
  for (const std::string& name : stale) ::unlinkat(folder.get(), name.c_str(), 0);
}

Result<Partial> createPartial(const std::string& directory, FileErrors errors) {
  static std::atomic<unsigned> count = 0;
  Result<UniqueFd> folder = openFolder(directory, errors);
  if (!folder) return std::unexpected(std::move(folder.error()));
  for (;;) {
    const std::string name =
        std::string(kPartialPrefix) + std::to_string(::getpid()) + "-" + std::to_string(++count);
    // A name left by an earlier process of the same id before a start-up could tidy it away, or
    // held by a live one of the same id in another pid namespace: then the next name.
    if (!removeUnlessHeld(folder->get(), name)) continue;
    const std::string path = folderOf(directory) + "/" + name;
    UniqueFd fd(::openat(folder->get(), name.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd && errno == EEXIST) continue;
    if (!fd) return errors.failure(errors.opening, path, errno);
    // Held for as long as the descriptor lives, so that no start-up's tidy takes it. A tidy
    // that came between the creation and the lock holds it now or has removed it: the next name.
    struct stat st {};
    if ((::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ||
        (::fstat(fd.get(), &st) == 0 && st.st_nlink == 0)) {
      continue;
    }
    return Partial{std::move(fd), path};
  }
}

}  // namespace written_marks
