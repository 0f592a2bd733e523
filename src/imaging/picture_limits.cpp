/*
 * Rejects pictures by total pixel count, whatever their shape.
 */
#include "imaging/picture_limits.h"

#include <string>

#include "imaging/image_error.h"

namespace imaging {

Status checkPictureSize(ImageHeader header) {
  // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0 and pass. Exactly 16383
  // x 16383 is still accepted.
  const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
  if (pixels > kMaxPicturePixels) {
    return imageFailure(ErrorKind::BadInput, "image: picture of " + std::to_string(header.width) +
                                                 "x" + std::to_string(header.height) +
                                                 " pixels exceeds the limit of " +
                                                 std::to_string(kMaxPicturePixels) + " pixels");
  }
  return {};
}

}  // namespace imaging
