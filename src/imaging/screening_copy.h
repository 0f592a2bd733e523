#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "imaging/pixel_sink.h"

namespace imaging {

// The bounds of the copy: the long side at most 1920 (1600 for an interlaced PNG, whose decoder
// holds every pixel the copy takes until its last pass: 1600 x 1600 of them stay within 20 MB),
// the short side at least 80.
inline constexpr std::uint32_t kCopyLongSide = 1920;
inline constexpr std::uint32_t kInterlacedCopyLongSide = 1600;
inline constexpr std::uint32_t kCopyShortSide = 80;
inline constexpr int kCopyQuality = 90;

// The size of the copy of a picture of `source` size: the picture's own when it is within the
// bounds, else scaled with its aspect ratio kept (rounded to the nearest pixel) so the long side
// is at most 1920 and the short side at least 80; a ratio beyond 1920 : 80 fits both bounds only
// stretched, as 1920 x 80. For an interlaced picture read 1600 for 1920.
ImageHeader screeningCopySize(ImageHeader source);

// A copy of the picture at `path` for screening: decoded, scaled to screeningCopySize (areas
// averaged when shrinking, nearest samples when enlarging), composited over white and encoded
// as a baseline JPEG at quality 90 with 4:2:0 chroma. Streams from the file to the JPEG bytes;
// a picture that cannot be decoded gives the decoder's error.
Result<std::string> makeScreeningCopy(const std::string& path);

}  // namespace imaging
