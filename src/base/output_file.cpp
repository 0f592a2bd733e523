#include "base/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/written_marks.h"

namespace {

// Clears the way for a new file at `path`: nothing stands there, or the function's own file,
// which is removed.
Status makeWay(const std::string& path, const FileErrors& errors) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return errors.failure(errors.opening, path, errno);
  }
  if (const std::string cause = notAPlainFile(st); !cause.empty()) {
    return errors.refusal(errors.opening, path, cause);
  }
  if (!written_marks::isMarked(path, st)) return errors.notWrittenHere(path);
  if (!written_marks::remove(path, st)) return errors.failure(errors.opening, path, errno);
  return {};
}

// What open(2) answers for O_TMPFILE where the file system has no files without a name
// (EISDIR: a kernel before 3.11).
bool noUnnamedFiles(int code) { return code == EOPNOTSUPP || code == EISDIR; }

Result<FileIdentity> identityOf(int fd, const std::string& path, const FileErrors& errors) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errors.failure("stat", path, errno);
  return FileIdentity::of(st);
}

}  // namespace

Result<OutputFile> OutputFile::create(const std::string& path, FileErrors errors) {
  if (Status way = makeWay(path, errors); !way) return std::unexpected(std::move(way.error()));
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return errors.failure(errors.opening, path, errno);
  written_marks::mark(fd.get(), path);
  Result<FileIdentity> identity = identityOf(fd.get(), path, errors);
  if (!identity) return std::unexpected(std::move(identity.error()));
  return OutputFile(std::move(fd), path, errors, *identity, false, {});
}

Result<OutputFile> OutputFile::createUnnamed(const std::string& path, FileErrors errors) {
  if (Status way = makeWay(path, errors); !way) return std::unexpected(std::move(way.error()));
  const std::string directory = written_marks::directoryOf(path);
  UniqueFd fd(::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
  std::string partial;
  if (!fd) {
    if (!noUnnamedFiles(errno)) return errors.failure(errors.opening, path, errno);
    Result<written_marks::Partial> made = written_marks::createPartial(directory, errors);
    if (!made) return std::unexpected(std::move(made.error()));
    fd = std::move(made->fd);
    partial = std::move(made->path);
  }
  written_marks::mark(fd.get(), path);
  Result<FileIdentity> identity = identityOf(fd.get(), path, errors);
  if (!identity) {
    if (!partial.empty()) ::unlink(partial.c_str());
    return std::unexpected(std::move(identity.error()));
  }
  return OutputFile(std::move(fd), path, errors, *identity, true, std::move(partial));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      errors_(other.errors_),
      identity_(other.identity_),
      unnamed_(std::exchange(other.unnamed_, false)),
      partial_(std::exchange(other.partial_, {})) {}

OutputFile::~OutputFile() {
  if (unnamed_) {
    remove();
  } else if (fd_) {
    // An early return leaves the file as written so far, the function's all the same.
    written_marks::seal(fd_.get(), path_);
  }
}

Status OutputFile::write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errors_.failure("write", path_, errno);
    }
    if (written == 0)
      return fail(ErrorKind::LocalIo, std::string(errors_.type),
                  "write " + path_ + ": short write");
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Status OutputFile::giveName() {
  for (bool again = false;; again = true) {
    int linked = 0;
    if (partial_.empty()) {
      // The way open(2) gives for naming an O_TMPFILE file; without /proc, AT_EMPTY_PATH, which
      // asks for CAP_DAC_READ_SEARCH.
      const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
      linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW);
      if (linked != 0 && errno == ENOENT) {
        linked = ::linkat(fd_.get(), "", AT_FDCWD, path_.c_str(), AT_EMPTY_PATH);
      }
    } else {
      linked = ::renameat2(AT_FDCWD, partial_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
      // A file system without the flag (NFS): a second link, then the first one gone.
      if (linked != 0 && errno == EINVAL) {
        linked = ::link(partial_.c_str(), path_.c_str());
        if (linked == 0) ::unlink(partial_.c_str());
      }
    }
    if (linked == 0) break;
    if (errno != EEXIST || again) return errors_.failure(errors_.opening, path_, errno);
    // The name was taken while the copy ran.
    if (Status way = makeWay(path_, errors_); !way) return way;
  }
  unnamed_ = false;
  partial_.clear();
  return {};
}

Status OutputFile::close() {
  if (unnamed_ && fd_) {
    if (Status named = giveName(); !named) return named;
  }
  if (fd_) written_marks::seal(fd_.get(), path_);
  // Linux releases the descriptor before close(2) can be interrupted, so an EINTR means closed
  // (POSIX leaves it open to the system); retrying could close a descriptor another thread has
  // been given since.
  const int fd = fd_.release();
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    return errors_.failure("close", path_, errno);
  }
  return {};
}

void OutputFile::remove() {
  if (unnamed_) {
    struct stat st {};
    if (fd_ && ::fstat(fd_.get(), &st) == 0) written_marks::forget(path_, st);
    fd_.reset();
    if (!partial_.empty()) ::unlink(partial_.c_str());
    unnamed_ = false;
    partial_.clear();
    return;
  }
  struct stat now {};
  if (::lstat(path_.c_str(), &now) == 0 && S_ISREG(now.st_mode) &&
      FileIdentity::of(now).sameFile(identity_)) {
    written_marks::remove(path_, now);
  }
  fd_.reset();
}
