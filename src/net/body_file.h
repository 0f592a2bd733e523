#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http_client.h"
#include "base/unique_fd.h"

namespace net {

// The type of every BodyFile failure.
inline constexpr std::string_view kReadError = "ReadError";

// A file opened read-only and measured once, read by offset (pread), so a body can be read
// in any order and read again for a resend. A file that cannot be opened is not an error here:
// status() says so, and the caller decides what that means before anything is read.
class BodyFile final : public BodySource {
 public:
  explicit BodyFile(const std::string& path);
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;

  bool isOpen() const { return static_cast<bool>(fd_); }

  // Whether the file was opened and measured. Fails with type "ReadError": "invalid argument"
  // when it was not opened, the system's text when it could not be measured.
  Status status() const;

  // The length from the start to the end of the file when it was opened; 0 when status() fails.
  std::uint64_t size() const override { return size_; }

  // Fails with type "ReadError", "read <path>: <cause>" ("unexpected end of file" for a file
  // that got shorter).
  Status read(std::uint64_t offset, std::span<char> into) const override;

 private:
  std::string path_;
  UniqueFd fd_;
  std::uint64_t size_ = 0;
  std::string measureFailure_;  // why the file could not be measured, "" when it was
};

}  // namespace net
