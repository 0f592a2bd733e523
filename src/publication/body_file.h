#pragma once

#include <cstdint>
#include <string>

#include "error.h"
#include "publication/part_plan.h"
#include "unique_fd.h"

namespace publication {

// The body of an upload: a file opened read-only, measured by seeking and read by offset, so
// parts can be read in any order. A file that cannot be opened is not an error here: such a
// body fails when it is measured, before any request is made.
class BodyFile {
 public:
  explicit BodyFile(const std::string& path);
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;

  // The length from the start to the end of the file. Fails with kind "ReadRequestBody":
  // "ReadRequestBody: unable to initialize upload\ncaused by: invalid argument" when the file
  // was not opened.
  Result<std::uint64_t> size() const;

  // Exactly `range.length` bytes from `range.offset` (fails on a file that got shorter).
  Result<std::string> read(ByteRange range) const;

 private:
  std::string path_;
  UniqueFd fd_;
};

inline constexpr std::string_view kReadRequestBody = "ReadRequestBody";

}  // namespace publication
