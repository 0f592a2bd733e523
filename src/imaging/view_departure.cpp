/*
 * Finds the part of a thumbnail that differs most from a reference view of the same picture.
 * Thumbnail pixels are added to one signed sum per cell and channel and the weighted view samples
 * are then subtracted, so differences inside a cell cancel. Absolute values are taken only
 * afterwards, tile by tile, so cells cannot cancel each other.
 */
#include "imaging/view_departure.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "imaging/thumbnail_sampler.h"

namespace imaging {
namespace {

constexpr std::uint32_t kCell = kViewCell;
constexpr std::uint32_t kCells = kViewCells;
constexpr std::uint32_t kTileCells = 10;
// Whole division: 50 cells give 5 tiles a side, and cells past a multiple of ten would go
// unscored.
constexpr std::uint32_t kTiles = kCells / kTileCells;

bool viewExtent(std::uint32_t extent) { return extent == kCells || extent == kThumbnailSize; }

}  // namespace

double thumbnailDeparture(std::span<const std::uint8_t> canvas, std::span<const std::uint8_t> view,
                          ImageHeader viewSize) {
  const std::size_t pixels = std::size_t{kThumbnailSize} * kThumbnailSize;
  // Checked before any indexing; it also keeps the divisions by the view's sides exact and never
  // by zero.
  if (canvas.size() != pixels * 4 || !viewExtent(viewSize.width) || !viewExtent(viewSize.height) ||
      view.size() != std::size_t{viewSize.width} * viewSize.height * 3) {
    return 255.0;
  }
  // Per cell and channel, the sum of the thumbnail's 64 pixels over white less the view's, each
  // view sample counting for the thumbnail pixels it stands for.
  std::array<std::int32_t, kCells * kCells * 3> cellDifference{};
  for (std::uint32_t y = 0; y < kThumbnailSize; ++y) {
    const std::uint8_t* thumb = canvas.data() + std::size_t{y} * kThumbnailSize * 4;
    std::int32_t* cells = cellDifference.data() + std::size_t{y / kCell} * kCells * 3;
    for (std::uint32_t x = 0; x < kThumbnailSize; ++x, thumb += 4) {
      std::int32_t* cell = cells + std::size_t{x / kCell} * 3;
      // Premultiplied colour over white just adds 255 - alpha: a transparent pixel gives 255, an
      // opaque one its own colour.
      const std::int32_t white = 255 - thumb[3];
      for (int c = 0; c < 3; ++c) cell[c] += thumb[c] + white;
    }
  }
  const std::uint32_t across = kThumbnailSize / viewSize.width;  // thumbnail pixels a sample
  const std::uint32_t down = kThumbnailSize / viewSize.height;
  // A 50 x 400 view has across 8, down 1 and weight 8, so a cell's 8 samples count as 64 pixels.
  const auto weight = static_cast<std::int32_t>(across * down);
  for (std::uint32_t y = 0; y < viewSize.height; ++y) {
    const std::uint8_t* faithful = view.data() + std::size_t{y} * viewSize.width * 3;
    std::int32_t* cells = cellDifference.data() + std::size_t{y * down / kCell} * kCells * 3;
    for (std::uint32_t x = 0; x < viewSize.width; ++x, faithful += 3) {
      std::int32_t* cell = cells + std::size_t{x * across / kCell} * 3;
      for (int c = 0; c < 3; ++c) cell[c] -= weight * faithful[c];
    }
  }
  std::int64_t worst = 0;
  for (std::uint32_t ty = 0; ty < kTiles; ++ty) {
    for (std::uint32_t tx = 0; tx < kTiles; ++tx) {
      std::int64_t tile = 0;
      for (std::uint32_t cy = ty * kTileCells; cy < (ty + 1) * kTileCells; ++cy) {
        for (std::uint32_t cx = tx * kTileCells; cx < (tx + 1) * kTileCells; ++cx) {
          const std::int32_t* cell = cellDifference.data() + (std::size_t{cy} * kCells + cx) * 3;
          for (int c = 0; c < 3; ++c) tile += std::abs(cell[c]);
        }
      }
      // Raw sums suffice for comparing, as tiles are equal in size; a worst sum of 192000 returns
      // 192000 / 19200 = 10.
      worst = std::max(worst, tile);
    }
  }
  // The worst tile's sum over its cells' channels, each a sum of 64 pixels.
  return static_cast<double>(worst) / (kCell * kCell * kTileCells * kTileCells * 3);
}

}  // namespace imaging
