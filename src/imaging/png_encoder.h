#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "error.h"

namespace imaging {

// PNG files holding only the signature, IHDR, one IDAT and IEND: 8-bit, not interlaced, the
// image data one zlib stream at deflate level 6.

// The 400 x 400 thumbnail from its premultiplied RGBA canvas: truecolour (type 2) when every
// pixel is opaque, else truecolour with straight alpha (type 6).
Result<std::vector<std::uint8_t>> encodeThumbnailPng(std::span<const std::uint8_t> canvas);

// An 8-bit gray picture (type 0), one byte per pixel, row-major.
Result<std::vector<std::uint8_t>> encodeGrayPng(std::span<const std::uint8_t> gray,
                                                std::uint32_t width, std::uint32_t height);

}  // namespace imaging
