#include "base/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

Result<OutputFile> OutputFile::create(const std::string& path, FileErrors errors) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return errors.failure(errors.opening, path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errors.failure("stat", path, errno);
  return OutputFile(std::move(fd), path, errors, FileIdentity::of(st));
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

Status OutputFile::close() {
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
  const std::optional<FileIdentity> now = regularFileAt(path_);
  if (now && now->sameFile(identity_)) ::unlink(path_.c_str());
}
