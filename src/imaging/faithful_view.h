#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "imaging/area_scaler.h"
#include "imaging/pixel_sink.h"
#include "imaging/thumbnail_sampler.h"

namespace imaging {

// The most pixels of an interlaced picture the view averages: the decoder holds every pixel a
// sink wants until its last pass, eight bytes each, so this bounds what the view adds to 16 MB.
inline constexpr std::uint64_t kInterlacedViewPixels = 2'000'000;

// The side of the square cells, in thumbnail pixels, over which the thumbnail and its faithful
// view are compared (see thumbnailDeparture): 50 x 50 of them.
inline constexpr std::uint32_t kViewCell = 8;
inline constexpr std::uint32_t kViewCells = kThumbnailSize / kViewCell;

// The picture as the thumbnail would show it if every output pixel were the area average of the
// source box it stands for, rather than the one pixel under the box's centre, averaged over the
// comparison's cells: 8-bit RGB composited over white, row-major. It is what the thumbnail is
// compared with, so a picture whose sampled pixels form another picture than the whole is found.
// Along an axis the thumbnail shrinks, the view has one sample per cell, the area average of the
// source box the cell stands for, which is the mean of the cell's pixels in the 400 x 400 view
// and costs an eighth of its columns; along an axis it enlarges, 400 samples, each the nearest
// pixel as in the thumbnail (every source pixel shows there, so nothing can hide). From a JPEG it
// takes the block means (each a mean of a `reduction` square: a box then averages the squares it
// covers, by their overlap), from an opaque 8-bit RGB PNG the rows as stored, else every pixel.
class FaithfulView final : public PixelSink, private BlockMeanSink, private RgbRowWriter {
 public:
  FaithfulView();

  // Decoded alone: a JPEG's view from its block means at reduction 8.
  Status start(ImageHeader header) override;
  // From pixels (`reduction` 1) or from block means of `reduction` 2, 4 or 8 (a JPEG). Refuses a
  // picture the area scaler refuses (an empty one among them), and an interlaced one of more than
  // kInterlacedViewPixels: the view is then not made.
  Status start(ImageHeader header, std::uint32_t reduction);
  bool wantsRow(std::uint32_t y) const override;
  std::span<const std::uint32_t> columns() const override;
  void putRow(std::uint32_t y, std::span<const Rgba16> pixels) override;
  BlockMeanSink* blockMeans() override;
  RgbRowSink* rgbRows() override;

  // Whether every row of the view has been written since the last start.
  bool made() const { return started_ && rowsWritten_ == size_.height; }

  // The view's size: kViewCells or kThumbnailSize along each axis, as above.
  ImageHeader size() const { return size_; }
  std::span<const std::uint8_t> rgb() const {
    return std::span(rgb_).first(std::size_t{size_.width} * size_.height * 3);
  }

 private:
  std::uint32_t reduction() const override { return reduction_; }
  void putMeanRow(std::uint32_t y, std::span<const Rgba16> means) override;
  Status begin(ImageHeader size) override;
  void writeRow(std::span<const std::uint8_t> rgb) override;

  AreaScaler scaler_;
  std::vector<std::uint8_t> rgb_;
  ImageHeader size_;
  std::uint32_t reduction_ = 1;
  std::uint32_t rowsWritten_ = 0;
  bool started_ = false;
};

}  // namespace imaging
