#pragma once

#include <sys/types.h>

#include <span>
#include <string>

#include "base/error.h"
#include "base/unique_fd.h"

namespace intake {

// A file created for writing, owning its descriptor. `close` reports what the kernel says at
// close time, which can be the first word of a failed write (NFS, full quota); the destructor
// only releases a descriptor that `close` has not.
class OutputFile {
 public:
  // Read-write, truncated, created with permission bits 0666 before the umask.
  static Result<OutputFile> create(const std::string& path);

  // All of `bytes` or an error; a write that stops short is an error.
  Status write(std::span<const std::byte> bytes);
  Status close();
  // Unlinks the path while it still names the regular file this opened (not one put in its
  // place), open or closed alike. A failed unlink leaves the file as it is.
  void remove();

 private:
  OutputFile(UniqueFd fd, std::string path, dev_t device, ino_t inode)
      : fd_(std::move(fd)), path_(std::move(path)), device_(device), inode_(inode) {}

  UniqueFd fd_;
  std::string path_;
  dev_t device_;
  ino_t inode_;
};

// The type of the errors that files give.
inline constexpr const char* kFileError = "FileError";

}  // namespace intake
