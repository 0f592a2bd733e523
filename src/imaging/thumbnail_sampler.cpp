#include "imaging/thumbnail_sampler.h"

#include <algorithm>
#include <cstring>

#include "imaging/image_error.h"
#include "imaging/picture_limits.h"

namespace imaging {
namespace {

constexpr std::size_t kCanvasRowBytes = std::size_t{kThumbnailSize} * 4;

// The source index under the centre of thumbnail index d for a source extent of `extent`.
std::uint32_t sourceIndex(std::uint32_t d, std::uint32_t extent) {
  return static_cast<std::uint32_t>((2 * std::uint64_t{d} + 1) * extent / (2 * kThumbnailSize));
}

}  // namespace

ThumbnailSampler::ThumbnailSampler() : canvas_(kCanvasRowBytes * kThumbnailSize, 0) {}

Status ThumbnailSampler::start(ImageHeader header) {
  if (auto size = checkPictureSize(header); !size) return size;
  // A frame of no lines (a JPEG whose height is 0 or comes in a DNL marker) or of no columns has
  // nothing to show: a thumbnail of it would be a transparent square no screening ever saw.
  if (header.width == 0 || header.height == 0) {
    return imageFailure(ErrorKind::BadInput,
                        "image: a picture of " + std::to_string(header.width) + "x" +
                            std::to_string(header.height) + " pixels has no " +
                            (header.height == 0 ? "lines" : "columns") + " to make a thumbnail of");
  }
  // A sampler may be reused: each picture starts on a transparent canvas.
  std::fill(canvas_.begin(), canvas_.end(), std::uint8_t{0});
  for (std::uint32_t d = 0; d < kThumbnailSize; ++d) {
    columns_[d] = sourceIndex(d, header.width);
    rows_[d] = sourceIndex(d, header.height);
  }
  return {};
}

bool ThumbnailSampler::wantsRow(std::uint32_t y) const {
  return std::binary_search(rows_.begin(), rows_.end(), y);
}

std::span<const std::uint32_t> ThumbnailSampler::columns() const { return columns_; }

void ThumbnailSampler::putRow(std::uint32_t y, std::span<const Rgba16> pixels) {
  const auto [first, last] = std::equal_range(rows_.begin(), rows_.end(), y);
  if (first == last || pixels.size() != kThumbnailSize) return;
  const auto firstRow = static_cast<std::size_t>(first - rows_.begin());
  std::uint8_t* out = canvas_.data() + firstRow * kCanvasRowBytes;
  for (const Rgba16& p : pixels) {
    *out++ = static_cast<std::uint8_t>(p.r >> 8);
    *out++ = static_cast<std::uint8_t>(p.g >> 8);
    *out++ = static_cast<std::uint8_t>(p.b >> 8);
    *out++ = static_cast<std::uint8_t>(p.a >> 8);
  }
  // A picture shorter than the canvas feeds several canvas rows from one source row.
  const std::uint8_t* source = canvas_.data() + firstRow * kCanvasRowBytes;
  for (auto row = first + 1; row != last; ++row) {
    std::memcpy(canvas_.data() + static_cast<std::size_t>(row - rows_.begin()) * kCanvasRowBytes,
                source, kCanvasRowBytes);
  }
}

}  // namespace imaging
