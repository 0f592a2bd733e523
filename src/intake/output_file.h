#pragma once

#include <span>
#include <string>

#include "error.h"

namespace intake {

// A file created for writing, owning its descriptor. `close` reports what the kernel says at
// close time, which can be the first word of a failed write (NFS, full quota); the destructor
// only releases a descriptor that `close` has not.
class OutputFile {
 public:
  // Read-write, truncated, created with permission bits 0666 before the umask.
  static Result<OutputFile> create(const std::string& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // All of `bytes` or an error; a write that stops short is an error.
  Status write(std::span<const std::byte> bytes);
  Status close();

 private:
  OutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::string path_;
};

// The kind of the errors that files give.
inline constexpr const char* kFileError = "FileError";

}  // namespace intake
