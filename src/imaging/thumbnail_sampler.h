#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/pixel_sink.h"

namespace imaging {

inline constexpr std::uint32_t kThumbnailSize = 400;

// Nearest-neighbour sampling of a picture onto a transparent 400 x 400 canvas of 8-bit
// premultiplied RGBA: canvas pixel (dx, dy) takes source pixel
// (floor((2dx + 1) W / 800), floor((2dy + 1) H / 800)), the source pixel whose area holds the
// centre of the canvas pixel. A picture without lines or columns is refused. Source-over onto
// transparent black leaves the source's premultiplied colour, so each canvas byte is the high byte
// of the 16-bit channel.
class ThumbnailSampler final : public PixelSink {
 public:
  ThumbnailSampler();

  Status start(ImageHeader header) override;
  bool wantsRow(std::uint32_t y) const override;
  std::span<const std::uint32_t> columns() const override;
  void putRow(std::uint32_t y, std::span<const Rgba16> pixels) override;

  // Row-major, four bytes (R, G, B, A) per pixel.
  std::span<const std::uint8_t> canvas() const { return canvas_; }

 private:
  std::vector<std::uint8_t> canvas_;
  std::array<std::uint32_t, kThumbnailSize> columns_{};
  std::array<std::uint32_t, kThumbnailSize> rows_{};  // source row of each canvas row, ascending
};

}  // namespace imaging
