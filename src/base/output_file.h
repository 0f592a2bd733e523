#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "base/error.h"
#include "base/file_errors.h"
#include "base/file_identity.h"
#include "base/unique_fd.h"

// A file created for writing (a download, a thumbnail), owning its descriptor. `close` reports
// what the kernel says at close time, which can be the first word of a failed write (NFS, a full
// quota); the destructor only releases a descriptor that `close` has not, unchecked, for an
// early return. Scratch files are not synced: they live for one invocation, and a crash loses
// the invocation anyway.
class OutputFile {
 public:
  // Read-write, truncated, created with permission bits 0666 before the umask. Failures read
  // "<errors.opening> <path>: <cause>".
  static Result<OutputFile> create(const std::string& path, FileErrors errors);

  OutputFile(OutputFile&&) noexcept = default;
  OutputFile& operator=(OutputFile&&) = delete;

  // All of `bytes` or an error ("write <path>: <cause>"). A write that takes no byte is an
  // error ("short write"), not a reason to try again: it would take none the next time either.
  Status write(std::span<const std::byte> bytes);
  // "close <path>: <cause>".
  Status close();
  // Unlinks the path while it still names the regular file this created (not one put in its
  // place, and never a device such as /dev/full written through), open or closed alike. A
  // failed unlink leaves the file as it is.
  void remove();

 private:
  OutputFile(UniqueFd fd, std::string path, FileErrors errors, FileIdentity identity)
      : fd_(std::move(fd)), path_(std::move(path)), errors_(errors), identity_(identity) {}

  UniqueFd fd_;
  std::string path_;
  FileErrors errors_;
  FileIdentity identity_;
};
