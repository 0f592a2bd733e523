/*
 * Opens the source of an upload, measures it and reads ranges of it, turning system errors into
 * `kReadRequestBody` errors. The constructor only stores the outcome of the open; `size` is where
 * a failed open is reported, so it comes before `read`. Reads pass explicit offsets to `pread` and
 * so do not depend on the position that `size` leaves at the end of the file.
 */
#include "publication/body_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "aws/error_text.h"

namespace publication {
namespace {

std::unexpected<Error> readFailed(const std::string& path, std::string_view cause) {
  return std::unexpected(aws::wrappedError(kReadRequestBody, "read upload data failed",
                                           Error{"ReadError", "read " + path + ": " +
                                                                  std::string(cause)}));
}

}  // namespace

BodyFile::BodyFile(const std::string& path)
    : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

Result<std::uint64_t> BodyFile::size() const {
  // A file that was never opened is an invalid handle to seek on.
  const off_t end = fd_ ? ::lseek(fd_.get(), 0, SEEK_END) : -1;
  if (end < 0) {
    const std::string cause = fd_ ? std::strerror(errno) : "invalid argument";
    return std::unexpected(aws::wrappedError(kReadRequestBody, "unable to initialize upload",
                                             Error{"ReadError", cause}));
  }
  return static_cast<std::uint64_t>(end);
}

Result<std::string> BodyFile::read(ByteRange range) const {
  std::string bytes(range.length, '\0');
  std::size_t done = 0;
  // `pread` may return fewer bytes than asked, so `done` advances both the buffer and the file
  // offset until the range is full.
  while (done < bytes.size()) {
    const ssize_t got = ::pread(fd_.get(), bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(range.offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return readFailed(path_, std::strerror(errno));
    if (got == 0) return readFailed(path_, "unexpected end of file");
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

}  // namespace publication
