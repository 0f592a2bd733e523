#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "base/file_errors.h"
#include "base/unique_fd.h"

// A file opened read-only, owning its descriptor through a stdio stream over it. It is read
// whole, streamed through the stream's buffer (the picture decoders), or read by offset (a
// request body, read again for a resend); reads by offset neither move nor need the stream's
// position. Failures read "<operation> <path>: <cause>".
class InputFile {
 public:
  // The regular file of one link that `path` names itself (a file the program works on, in a
  // directory others write in too): anything else there, a symbolic link, a second link, a
  // directory, a pipe or a device, fails at once without being opened or followed ("<opening>
  // <path>: <cause>", see notAPlainFile).
  static Result<InputFile> open(const std::string& path, FileErrors errors);
  // Whatever `path` leads to, through symbolic links (a configuration file the user points to,
  // often a link), or no file when it names nothing.
  static Result<std::optional<InputFile>> openIfPresent(const std::string& path, FileErrors errors);

  // The stream, at the file's start when opened.
  std::FILE* stream() const { return stream_.get(); }

  // What the stream has not yet read, to the end.
  Result<std::string> readAll();

  // The offset of the file's end, as seeking there finds it (a directory's is the largest
  // offset); the stream keeps its position.
  Result<std::uint64_t> size() const;

  // Exactly `into.size()` bytes from `offset`; a file that ends before is an error ("read
  // <path>: unexpected end of file").
  Status readAt(std::uint64_t offset, std::span<char> into) const;

  // Whether `path` names this file (same device and inode, symbolic links followed).
  bool isSameFileAs(const std::string& path) const;

  // Closing a file only read loses nothing, but the system's answer is still reported.
  Status close();

 private:
  struct Closer {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
  };

  InputFile(std::FILE* stream, std::string path, FileErrors errors)
      : stream_(stream), path_(std::move(path)), errors_(errors) {}

  static Result<InputFile> streamOver(UniqueFd fd, const std::string& path, FileErrors errors);

  int fd() const { return ::fileno(stream_.get()); }

  std::unique_ptr<std::FILE, Closer> stream_;
  std::string path_;
  FileErrors errors_;
};
