#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/pixel_sink.h"

namespace imaging {

// The luma of a premultiplied pixel with the ITU-R BT.601 weights 0.299, 0.587, 0.114 scaled to
// 65536, so (19595 R + 38470 G + 7471 B + 32768) >> 24 stays within 32 bits for 16-bit
// channels. An opaque 8-bit gray v (R = G = B = 257 v) comes back as v.
std::uint8_t rgbaToGray(Rgba16 pixel);

// Collects the whole picture as 8-bit gray, one byte per pixel, at the picture's own size.
class GraySink final : public PixelSink {
 public:
  Status start(ImageHeader header) override;
  bool wantsRow(std::uint32_t y) const override { return y < height_; }
  std::span<const std::uint32_t> columns() const override { return columns_; }
  void putRow(std::uint32_t y, std::span<const Rgba16> pixels) override;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // Row-major, one byte per pixel.
  std::span<const std::uint8_t> pixels() const { return gray_; }

 private:
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::uint32_t> columns_;
  std::vector<std::uint8_t> gray_;
};

}  // namespace imaging
