#include "imaging/faithful_view.h"

#include <algorithm>
#include <cstring>

#include "imaging/image_error.h"

namespace imaging {
namespace {

constexpr std::size_t kViewRowBytes = std::size_t{kThumbnailSize} * 3;

}  // namespace

FaithfulView::FaithfulView()
    : scaler_(
          [](ImageHeader) {
            return ImageHeader{kThumbnailSize, kThumbnailSize};
          },
          *this),
      rgb_(kViewRowBytes * kThumbnailSize, 0) {}

Status FaithfulView::start(ImageHeader header) { return start(header, header.blockCoded ? 8 : 1); }

Status FaithfulView::start(ImageHeader header, std::uint32_t reduction) {
  started_ = false;
  rowsWritten_ = 0;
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

Status FaithfulView::begin(ImageHeader) { return {}; }

void FaithfulView::writeRow(std::span<const std::uint8_t> rgb) {
  if (rowsWritten_ >= kThumbnailSize || rgb.size() != kViewRowBytes) return;
  std::memcpy(rgb_.data() + rowsWritten_ * kViewRowBytes, rgb.data(), kViewRowBytes);
  ++rowsWritten_;
}

}  // namespace imaging
