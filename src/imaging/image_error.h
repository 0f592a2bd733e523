#pragma once

#include <string>

#include "base/error.h"
#include "base/file_errors.h"

namespace imaging {

// The error type every imaging failure carries: pictures that cannot be decoded (kind BadInput)
// and scratch files that cannot be read or written (LocalIo) alike.
inline constexpr const char* kImageError = "ImageError";

// How the imaging stages word the failures of their files: the source is opened, the
// destination created.
inline constexpr FileErrors kSourceFileErrors{kImageError};
inline constexpr FileErrors kDestinationFileErrors{kImageError, "create"};

inline std::unexpected<Error> imageFailure(ErrorKind kind, std::string message) {
  return fail(kind, kImageError, std::move(message));
}

// A decoding its sink called off (PixelSink::cancelled): the picture may well decode.
inline std::unexpected<Error> decodingCancelled() {
  return imageFailure(ErrorKind::Transient, "image: decoding cancelled");
}

}  // namespace imaging
