#pragma once

#include <cstdint>

#include "base/error.h"
#include "imaging/pixel_sink.h"

namespace imaging {

// 16383 x 16383: above this a small compressed file could buy minutes of decoding.
inline constexpr std::uint64_t kMaxPicturePixels = 268'402'689;

// Refuses a picture whose pixel count exceeds kMaxPicturePixels, naming its size.
Status checkPictureSize(ImageHeader header);

}  // namespace imaging
