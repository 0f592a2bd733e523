#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/unique_fd.h"

namespace imaging {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` read-only.
Result<InputFile> openForReading(const std::string& path);

// Whether `path` names the file `file` has open (same device and inode).
bool isSameFile(std::FILE* file, const std::string& path);

// A file created read-write, truncated if present, permission bits 0666 before the umask.
// Closing is explicit so its failure (a deferred write error) is seen; the destructor only
// closes what an early return left open.
class OutputFile {
 public:
  static Result<OutputFile> create(const std::string& path);

  OutputFile(OutputFile&& other) noexcept = default;
  OutputFile& operator=(OutputFile&&) = delete;

  Status write(std::span<const std::uint8_t> bytes);
  Status close();

 private:
  OutputFile(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::string path_;
  UniqueFd fd_;
};

}  // namespace imaging
