#include "base/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_identity.h"

namespace {

// At least the stream's buffer (st_blksize, 4 KiB on most file systems).
constexpr std::size_t kReadAllPiece = 64 * 1024;

}  // namespace

Result<InputFile> InputFile::open(const std::string& path, FileErrors errors) {
  // Looked at before it is opened: opening a device can set it going, and a pipe would wait for
  // a writer.
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) return errors.failure(errors.opening, path, errno);
  if (const std::string cause = notAPlainFile(named); !cause.empty()) {
    return errors.refusal(errors.opening, path, cause);
  }
  // Without following a link or waiting, in case something else took the name meanwhile.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) return errors.refusal(errors.opening, path, "is a symbolic link");
    return errors.failure(errors.opening, path, errno);
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return errors.failure(errors.opening, path, errno);
  if (const std::string cause = notAPlainFile(opened); !cause.empty()) {
    return errors.refusal(errors.opening, path, cause);
  }
  // Reads of a regular file never wait anyway; the flag goes so that none can answer EAGAIN.
  if (::fcntl(fd.get(), F_SETFL, 0) != 0) return errors.failure(errors.opening, path, errno);
  return streamOver(std::move(fd), path, errors);
}

Result<std::optional<InputFile>> InputFile::openIfPresent(const std::string& path,
                                                          FileErrors errors) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<InputFile>();
    return errors.failure(errors.opening, path, errno);
  }
  auto file = streamOver(std::move(fd), path, errors);
  if (!file) return std::unexpected(std::move(file.error()));
  return std::optional<InputFile>(std::move(*file));
}

Result<InputFile> InputFile::streamOver(UniqueFd fd, const std::string& path, FileErrors errors) {
  std::FILE* stream = ::fdopen(fd.get(), "rb");
  if (stream == nullptr) return errors.failure(errors.opening, path, errno);
  fd.release();  // the stream owns it now
  return InputFile(stream, path, errors);
}

Result<std::string> InputFile::readAll() {
  std::string text;
  while (true) {
    // Straight into the text: a request of at least the stream's buffer bypasses that buffer,
    // so stdio keeps no copy of the bytes (the shared config files hold secret keys, which
    // their reader wipes from the text).
    const std::size_t start = text.size();
    text.resize(start + kReadAllPiece);
    const std::size_t got = std::fread(text.data() + start, 1, kReadAllPiece, stream());
    text.resize(start + got);
    if (got == kReadAllPiece) continue;
    if (std::feof(stream())) return text;
    // A read(2) a signal interrupted leaves the stream's error flag set; it can simply go on.
    if (errno == EINTR) {
      std::clearerr(stream());
      continue;
    }
    return errors_.failure("read", path_, errno);
  }
}

Result<std::uint64_t> InputFile::size() const {
  const off_t at = ::lseek(fd(), 0, SEEK_CUR);
  const off_t end = at < 0 ? -1 : ::lseek(fd(), 0, SEEK_END);
  if (end < 0 || ::lseek(fd(), at, SEEK_SET) < 0) return errors_.failure("seek", path_, errno);
  return static_cast<std::uint64_t>(end);
}

Status InputFile::readAt(std::uint64_t offset, std::span<char> into) const {
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t got =
        ::pread(fd(), into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errors_.failure("read", path_, errno);
    if (got == 0)
      return fail(ErrorKind::LocalIo, std::string(errors_.type),
                  "read " + path_ + ": unexpected end of file");
    done += static_cast<std::size_t>(got);
  }
  return {};
}

bool InputFile::isSameFileAs(const std::string& path) const {
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd(), &opened) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

Status InputFile::close() {
  if (!stream_) return {};
  // As for any descriptor on Linux, an EINTR from close(2) means closed (see OutputFile::close).
  if (std::fclose(stream_.release()) != 0 && errno != EINTR) {
    return errors_.failure("close", path_, errno);
  }
  return {};
}
