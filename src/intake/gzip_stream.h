#pragma once

#include <zlib.h>

#include <functional>
#include <span>
#include <vector>

#include "base/error.h"

namespace intake {

// Decompresses a gzip body piece by piece (RFC 1952). Like gzip readers, it reads the members
// of a multi-member stream one after another; bytes after a member that do not start another
// member are an error.
class GzipStream {
 public:
  using Sink = std::function<Status(std::span<const std::byte>)>;

  explicit GzipStream(Sink sink);
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  ~GzipStream();

  Status feed(std::span<const std::byte> compressed);
  // The body has ended; an error when it ended inside a member.
  Status finish();

 private:
  Sink sink_;
  z_stream stream_{};  // zlib keeps pointers into it: the class neither copies nor moves
  bool initialised_ = false;
  std::vector<std::byte> out_;
  bool insideMember_ = false;
};

inline constexpr const char* kGzipError = "GzipError";

}  // namespace intake
