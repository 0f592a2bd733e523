#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/input_file.h"
#include "net/http_client.h"

namespace net {

// The type of every BodyFile failure.
inline constexpr std::string_view kReadError = "ReadError";

// A file as a request body: opened read-only and measured once, read by offset, so a body can
// be read in any order and read again for a resend. A file that cannot be opened is not an
// error here: status() says so, and the caller decides what that means before anything is read.
class BodyFile final : public BodySource {
 public:
  explicit BodyFile(const std::string& path);
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;

  bool isOpen() const { return file_.has_value(); }

  // Whether the file was opened and measured. Fails with type "ReadError": "invalid argument"
  // when it was not opened, "seek <path>: <cause>" when it could not be measured.
  Status status() const;

  // The length from the start to the end of the file when it was opened; 0 when status() fails.
  std::uint64_t size() const override { return size_; }

  // Fails with type "ReadError", "read <path>: <cause>" ("unexpected end of file" for a file
  // that got shorter).
  Status read(std::uint64_t offset, std::span<char> into) const override;

 private:
  std::optional<InputFile> file_;
  std::uint64_t size_ = 0;
  Status measured_;
};

}  // namespace net
