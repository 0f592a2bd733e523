/*
 * Writes bytes to a freshly truncated file and can take it away again. create records the device
 * and inode of what it opened, write and close use the descriptor, and remove goes by the path,
 * checked against that record.
 */
#include "intake/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace intake {
namespace {

// errno arrives by value, so building the message cannot change it.
std::unexpected<Error> systemError(const char* operation, const std::string& path, int code) {
  return fail(ErrorKind::LocalIo, kFileError,
              std::string(operation) + " " + path + ": " +
                  std::error_code(code, std::generic_category()).message());
}

}  // namespace

Result<OutputFile> OutputFile::create(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return systemError("open", path, errno);
  struct stat st {};
  // Asking the descriptor, not the path, identifies the file opened even if the path is replaced
  // meanwhile.
  if (::fstat(fd.get(), &st) != 0) return systemError("stat", path, errno);
  return OutputFile(std::move(fd), path, st.st_dev, st.st_ino);
}

Status OutputFile::write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return systemError("write", path_, errno);
    }
    // Retrying after a zero return could loop forever, since the span would not shrink.
    if (written == 0) {
      return fail(ErrorKind::LocalIo, kFileError, "write " + path_ + ": short write");
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Status OutputFile::close() {
  // The descriptor is gone after close(2) whatever it answers, EINTR included (Linux).
  const int fd = fd_.release();
  if (fd >= 0 && ::close(fd) != 0) return systemError("close", path_, errno);
  return {};
}

void OutputFile::remove() {
  // lstat does not follow a symbolic link, so one now at the path is left alone.
  struct stat st {};
  // Only a regular file: a device such as /dev/full is written through, never removed.
  if (::lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == device_ &&
      st.st_ino == inode_) {
    ::unlink(path_.c_str());
  }
}

}  // namespace intake
