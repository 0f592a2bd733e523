/*
 * Turns decoded rows into one gray byte per pixel in a single buffer. start sizes that buffer and
 * asks for every column; putRow then writes each row at its own offset, so rows may come in any
 * order.
 */
#include "imaging/gray_sink.h"

#include <cstddef>
#include <limits>
#include <numeric>

#include "imaging/image_error.h"
#include "imaging/picture_limits.h"

namespace imaging {

std::uint8_t rgbaToGray(Rgba16 pixel) {
  // The weights total 65536, so full white gives 65535 * 65536 + 32768, still below 2^32.
  const std::uint32_t luma = 19595u * pixel.r + 38470u * pixel.g + 7471u * pixel.b + 32768u;
  return static_cast<std::uint8_t>(luma >> 24);
}

Status GraySink::start(ImageHeader header) {
  if (auto size = checkPictureSize(header); !size) return size;
  // Dividing the limit avoids the overflow that multiplying could cause; the zero test protects
  // the division.
  if (header.height != 0 &&
      header.width > std::numeric_limits<std::size_t>::max() / header.height) {
    return imageFailure(ErrorKind::BadInput,
                        "image: gray picture of " + std::to_string(header.width) + "x" +
                            std::to_string(header.height) + " pixels does not fit in memory");
  }
  width_ = header.width;
  height_ = header.height;
  columns_.resize(width_);
  std::iota(columns_.begin(), columns_.end(), std::uint32_t{0});
  gray_.assign(std::size_t{width_} * height_, 0);
  return {};
}

void GraySink::putRow(std::uint32_t y, std::span<const Rgba16> pixels) {
  if (y >= height_ || pixels.size() != width_) return;
  std::uint8_t* out = gray_.data() + std::size_t{y} * width_;
  for (const Rgba16& p : pixels) *out++ = rgbaToGray(p);
}

}  // namespace imaging
