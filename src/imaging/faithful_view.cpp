#include "imaging/faithful_view.h"

#include <algorithm>
#include <cstring>

#include "imaging/image_error.h"

namespace imaging {
namespace {

// Along an axis of `extent` pixels: one sample per cell where the thumbnail shrinks it, else the
// thumbnail's own 400.
std::uint32_t viewExtent(std::uint32_t extent) {
  return extent >= kThumbnailSize ? kViewCells : kThumbnailSize;
}

}  // namespace

FaithfulView::FaithfulView()
    : scaler_(
          [](ImageHeader header) {
            return ImageHeader{viewExtent(header.width), viewExtent(header.height)};
          },
          *this),
      rgb_(std::size_t{kThumbnailSize} * kThumbnailSize * 3, 0) {}

Status FaithfulView::start(ImageHeader header) { return start(header, header.blockCoded ? 8 : 1); }

Status FaithfulView::start(ImageHeader header, std::uint32_t reduction) {
  started_ = false;
  rowsWritten_ = 0;
  size_ = {};
  reduction_ = reduction;
  if (header.interlaced && std::uint64_t{header.width} * header.height > kInterlacedViewPixels) {
    return imageFailure(ErrorKind::BadInput,
                        "image: an interlaced picture of " + std::to_string(header.width) + "x" +
                            std::to_string(header.height) + " pixels is too large to average");
  }
  // The scaler samples an interlaced picture at its nearest pixels to bound the decoder's memory;
  // within the bound above the view averages it as any other.
  header.interlaced = false;
  const Status scaling =
      reduction > 1 ? scaler_.startReduced(header, reduction) : scaler_.start(header);
  started_ = scaling.has_value();
  return scaling;
}

bool FaithfulView::wantsRow(std::uint32_t y) const {
  return started_ && reduction_ == 1 && scaler_.wantsRow(y);
}

std::span<const std::uint32_t> FaithfulView::columns() const {
  if (!started_ || reduction_ > 1) return {};
  return scaler_.columns();
}

void FaithfulView::putRow(std::uint32_t y, std::span<const Rgba16> pixels) {
  if (wantsRow(y)) scaler_.putRow(y, pixels);
}

BlockMeanSink* FaithfulView::blockMeans() { return started_ && reduction_ > 1 ? this : nullptr; }

RgbRowSink* FaithfulView::rgbRows() {
  return started_ && reduction_ == 1 ? scaler_.rgbRows() : nullptr;
}

void FaithfulView::putMeanRow(std::uint32_t y, std::span<const Rgba16> means) {
  if (started_) scaler_.putRow(y, means);
}

Status FaithfulView::begin(ImageHeader size) {
  size_ = size;
  return {};
}

void FaithfulView::writeRow(std::span<const std::uint8_t> rgb) {
  const std::size_t rowBytes = std::size_t{size_.width} * 3;
  if (rowsWritten_ >= size_.height || rgb.size() != rowBytes) return;
  std::memcpy(rgb_.data() + rowsWritten_ * rowBytes, rgb.data(), rowBytes);
  ++rowsWritten_;
}

}  // namespace imaging
