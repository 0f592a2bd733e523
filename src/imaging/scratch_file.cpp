/*
 * Wraps POSIX descriptors so that failed opens, writes and closes come back as errors with the
 * operation, path and errno text. Reading passes its descriptor on to a stdio stream, while
 * OutputFile writes unbuffered to its own until close.
 */
#include "imaging/scratch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "imaging/image_error.h"

namespace imaging {
namespace {

// Takes errno by value, read before the string building here can change it.
std::unexpected<Error> fileFailure(const char* operation, const std::string& path, int error) {
  return imageFailure(ErrorKind::LocalIo,
                      std::string(operation) + " " + path + ": " + std::strerror(error));
}

}  // namespace

Result<InputFile> openForReading(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fileFailure("open", path, errno);
  std::FILE* file = ::fdopen(fd.get(), "rb");
  // On failure fdopen leaves the descriptor open, so fd still closes it.
  if (file == nullptr) return fileFailure("open", path, errno);
  fd.release();  // the stream owns it now
  return InputFile(file);
}

bool isSameFile(std::FILE* file, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  // A failed stat, as for a path that does not exist yet, counts as a different file.
  if (::fstat(::fileno(file), &opened) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

Result<OutputFile> OutputFile::create(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return fileFailure("create", path, errno);
  return OutputFile(path, std::move(fd));
}

Status OutputFile::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fileFailure("write", path_, errno);
    }
    // A write can be partial: if 60 of 100 bytes go out, the loop continues with the last 40.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Status OutputFile::close() {
  // The descriptor is gone after close(2) whatever it returns (Linux), so never retry it.
  const int result = ::close(fd_.release());
  if (result != 0 && errno != EINTR) return fileFailure("close", path_, errno);
  return {};
}

}  // namespace imaging
