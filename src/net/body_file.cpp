#include "net/body_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace net {

BodyFile::BodyFile(const std::string& path)
    : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  // A file that was never opened is an invalid handle to seek on.
  const off_t end = fd_ ? ::lseek(fd_.get(), 0, SEEK_END) : -1;
  if (end >= 0) {
    size_ = static_cast<std::uint64_t>(end);
  } else {
    measureFailure_ = fd_ ? std::strerror(errno) : "invalid argument";
  }
}

Status BodyFile::status() const {
  if (measureFailure_.empty()) return {};
  return fail(ErrorKind::LocalIo, std::string(kReadError), measureFailure_);
}

Status BodyFile::read(std::uint64_t offset, std::span<char> into) const {
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t got = ::pread(fd_.get(), into.data() + done, into.size() - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      return fail(ErrorKind::LocalIo, std::string(kReadError),
                  "read " + path_ + ": " + std::strerror(errno));
    }
    if (got == 0) {
      return fail(ErrorKind::LocalIo, std::string(kReadError),
                  "read " + path_ + ": unexpected end of file");
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace net
