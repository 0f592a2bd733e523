#pragma once

#include <string>
#include <string_view>

#include "imaging/image_error.h"

namespace imaging::jpeg {

// A damaged file: the text says what is wrong with it.
inline std::unexpected<Error> invalidJpeg(std::string_view what) {
  return imageFailure(ErrorKind::BadInput, "invalid JPEG format: " + std::string(what));
}

// A well-formed file of a kind the decoder does not take.
inline std::unexpected<Error> unsupportedJpeg(std::string_view what) {
  return imageFailure(ErrorKind::BadInput, "unsupported JPEG feature: " + std::string(what));
}

// A picture the memory allowed for decoding cannot hold.
inline std::unexpected<Error> tooLargeJpeg(std::string_view what) {
  return imageFailure(ErrorKind::BadInput, "JPEG too large to decode: " + std::string(what));
}

}  // namespace imaging::jpeg
