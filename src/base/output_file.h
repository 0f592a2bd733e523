#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "base/error.h"
#include "base/file_errors.h"
#include "base/file_identity.h"
#include "base/unique_fd.h"

// A file this function creates for writing (a download, a thumbnail), owning its descriptor, in a
// directory others may write in too. It is always a new file, marked as the function's (see
// written_marks.h), never one written through: what already stands at the path is replaced only
// when it is a regular file of one link that the function wrote, removed first so that the new
// file has its room; anything else there fails the creation and stays as it is. `close` reports
// what the kernel says at close time, which can be the first word of a failed write (NFS, a full
// quota); the destructor only releases a descriptor that `close` has not, unchecked, for an
// early return. Scratch files are not synced: they live for one invocation, and a crash loses
// the invocation anyway.
class OutputFile {
 public:
  // Read-write, created at `path` with permission bits 0666 before the umask. Failures read
  // "<errors.opening> <path>: <cause>" (the system's, or why what stands there is not a plain
  // file: notAPlainFile), or "<path> exists and was not written by this function".
  static Result<OutputFile> create(const std::string& path, FileErrors errors);

  // As create, but the file has no name until `close` gives it `path`, so that a copy which
  // never completes (a failed one, or one whose process is killed) leaves nothing behind: a file
  // without a name (O_TMPFILE), or where the file system cannot make one, a file in the
  // function's folder in the directory, which the next start-up empties. What stands at `path`
  // is checked, and an earlier file of the function's removed, at once.
  static Result<OutputFile> createUnnamed(const std::string& path, FileErrors errors);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  // All of `bytes` or an error ("write <path>: <cause>"). A write that takes no byte is an
  // error ("short write"), not a reason to try again: it would take none the next time either.
  Status write(std::span<const std::byte> bytes);
  // Names an unnamed file (a failure reads as create's), then closes ("close <path>: <cause>").
  Status close();
  // Takes the file away, open or closed: an unnamed one never gets its name, and a named one is
  // unlinked while the path still names the file this created (not one put in its place). A
  // failed unlink leaves the file as it is.
  void remove();

 private:
  OutputFile(UniqueFd fd, std::string path, FileErrors errors, FileIdentity identity, bool unnamed,
             std::string partial)
      : fd_(std::move(fd)),
        path_(std::move(path)),
        errors_(errors),
        identity_(identity),
        unnamed_(unnamed),
        partial_(std::move(partial)) {}

  Status giveName();

  UniqueFd fd_;
  std::string path_;
  FileErrors errors_;
  FileIdentity identity_;
  bool unnamed_;         // no name yet
  std::string partial_;  // an unnamed file's name in the function's folder, if it has one
};
