#include "imaging/thumbnail_maker.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "imaging/gray_sink.h"
#include "imaging/image_decoder.h"
#include "imaging/image_error.h"
#include "imaging/png_encoder.h"
#include "imaging/view_departure.h"

namespace imaging {
namespace {

// The reduction of the block means the faithful view of a picture takes: 1 (pixels) but for a
// JPEG; the copy's when it takes block means, 1 when it takes the pixels anyway or when the
// thumbnail enlarges an axis; else the largest whose samples still divide each cell the comparison
// averages (kViewCell thumbnail pixels) into at least two by two, so that the view's cells hold
// the picture's detail as the thumbnail's do.
std::uint32_t viewReduction(ImageHeader header, BlockMeanSink* copyMeans, bool copyTakesPixels) {
  if (!header.blockCoded) return 1;
  if (copyMeans != nullptr) return copyMeans->reduction();
  if (copyTakesPixels) return 1;
  // Along an axis the thumbnail enlarges, it shows every pixel, and so must the view.
  const std::uint32_t shortSide = std::min(header.width, header.height);
  if (shortSide < kThumbnailSize) return 1;
  for (std::uint32_t reduction : {8u, 4u}) {
    if (std::uint64_t{reduction} * 2 * kThumbnailSize <= std::uint64_t{shortSide} * kViewCell) {
      return reduction;
    }
  }
  return 1;
}

// Hands the block means, or the stored rows, to two sinks that both want them.
class MeanTee final : public BlockMeanSink {
 public:
  MeanTee(BlockMeanSink& first, BlockMeanSink& second) : first_(first), second_(second) {}
  std::uint32_t reduction() const override { return first_.reduction(); }
  void putMeanRow(std::uint32_t y, std::span<const Rgba16> means) override {
    first_.putMeanRow(y, means);
    second_.putMeanRow(y, means);
  }

 private:
  BlockMeanSink& first_;
  BlockMeanSink& second_;
};

class RowTee final : public RgbRowSink {
 public:
  RowTee(RgbRowSink& first, RgbRowSink& second) : first_(first), second_(second) {}
  void putRgbRow(std::uint32_t y, std::span<const std::uint8_t> rgb) override {
    first_.putRgbRow(y, rgb);
    second_.putRgbRow(y, rgb);
  }

 private:
  RgbRowSink& first_;
  RgbRowSink& second_;
};

// The canvas's sampler, the faithful view and, when given, the screening copy behind one
// decoding, called off once `stop` is requested. Each row carries the sampler's columns, then the
// copy's, then the view's unless they are the copy's; each part goes to the sink that wants the
// row. The sampler sees exactly what it would see alone; the copy's and the view's failures to
// begin are their own.
class PictureSinks final : public PixelSink {
 public:
  PictureSinks(ThumbnailSampler& sampler, FaithfulView& view, ScreeningCopySink* copy,
               std::stop_token stop)
      : sampler_(sampler), view_(view), copy_(copy), stop_(std::move(stop)) {}

  Status start(ImageHeader header) override {
    if (auto started = sampler_.start(header); !started) return started;
    columns_.assign(sampler_.columns().begin(), sampler_.columns().end());
    samplerColumns_ = columns_.size();
    copyStarted_ = copy_ != nullptr && copy_->start(header);
    if (copyStarted_)
      columns_.insert(columns_.end(), copy_->columns().begin(), copy_->columns().end());
    BlockMeanSink* copyMeans = copyStarted_ ? copy_->blockMeans() : nullptr;
    // A copy that was not wanted has started too, and takes nothing.
    const bool copyTakesPixels = copyStarted_ && !copy_->columns().empty();
    viewStarted_ =
        view_.start(header, viewReduction(header, copyMeans, copyTakesPixels)).has_value();
    const std::span<const std::uint32_t> copyColumns(columns_.begin() + samplerColumns_,
                                                     columns_.end());
    viewColumns_ = samplerColumns_;
    if (viewStarted_ && !std::ranges::equal(view_.columns(), copyColumns)) {
      viewColumns_ = columns_.size();
      columns_.insert(columns_.end(), view_.columns().begin(), view_.columns().end());
    }
    viewColumnCount_ = viewStarted_ ? view_.columns().size() : 0;
    return {};
  }
  bool wantsRow(std::uint32_t y) const override {
    return sampler_.wantsRow(y) || (copyStarted_ && copy_->wantsRow(y)) ||
           (viewStarted_ && view_.wantsRow(y));
  }
  std::span<const std::uint32_t> columns() const override { return columns_; }
  void putRow(std::uint32_t y, std::span<const Rgba16> pixels) override {
    if (pixels.size() != columns_.size()) return;
    if (sampler_.wantsRow(y)) sampler_.putRow(y, pixels.first(samplerColumns_));
    if (copyStarted_ && copy_->wantsRow(y)) {
      copy_->putRow(y, pixels.subspan(samplerColumns_, copy_->columns().size()));
    }
    if (viewStarted_ && view_.wantsRow(y)) {
      view_.putRow(y, pixels.subspan(viewColumns_, viewColumnCount_));
    }
  }
  bool cancelled() const override { return stop_.stop_requested(); }
  BlockMeanSink* blockMeans() override {
    BlockMeanSink* copyMeans = copyStarted_ ? copy_->blockMeans() : nullptr;
    BlockMeanSink* viewMeans = viewStarted_ ? view_.blockMeans() : nullptr;
    if (copyMeans != nullptr && viewMeans != nullptr) {
      meanTee_.emplace(*copyMeans, *viewMeans);
      return &*meanTee_;
    }
    return copyMeans != nullptr ? copyMeans : viewMeans;
  }
  RgbRowSink* rgbRows() override {
    RgbRowSink* copyRows = copyStarted_ ? copy_->rgbRows() : nullptr;
    RgbRowSink* viewRows = viewStarted_ ? view_.rgbRows() : nullptr;
    if (copyRows != nullptr && viewRows != nullptr) {
      rowTee_.emplace(*copyRows, *viewRows);
      return &*rowTee_;
    }
    return copyRows != nullptr ? copyRows : viewRows;
  }

 private:
  ThumbnailSampler& sampler_;
  FaithfulView& view_;
  ScreeningCopySink* copy_;
  std::stop_token stop_;
  std::vector<std::uint32_t> columns_;
  std::size_t samplerColumns_ = 0;
  std::size_t viewColumns_ = 0;  // where the view's columns begin
  std::size_t viewColumnCount_ = 0;
  bool copyStarted_ = false;
  bool viewStarted_ = false;
  std::optional<MeanTee> meanTee_;
  std::optional<RowTee> rowTee_;
};

// One canvas pixel (premultiplied R, G, B, A) as the gray stage reads it back from the
// thumbnail's PNG. The encoder stores straight alpha, c' = floor(floor(c * 65535 / a) / 256),
// narrowed to a byte; the PNG decoder widens c' and a to 16 bits (x 257) and premultiplies
// again, floor(c'' * a'' / 65535). An opaque pixel is stored as it is, either as truecolour or
// with alpha, and comes back as c * 257.
std::uint8_t grayOfCanvasPixel(const std::uint8_t* pixel) {
  const std::uint32_t a = pixel[3];
  if (a == 255) {
    return rgbaToGray({static_cast<std::uint16_t>(pixel[0] * 257u),
                       static_cast<std::uint16_t>(pixel[1] * 257u),
                       static_cast<std::uint16_t>(pixel[2] * 257u), 65535});
  }
  const std::uint32_t wideAlpha = a * 257u;
  auto channel = [a, wideAlpha](std::uint32_t c) {
    const std::uint32_t stored = a == 0 ? 0 : static_cast<std::uint8_t>(c * 65535u / a / 256u);
    return static_cast<std::uint16_t>(stored * 257u * wideAlpha / 65535u);
  };
  return rgbaToGray({channel(pixel[0]), channel(pixel[1]), channel(pixel[2]),
                     static_cast<std::uint16_t>(wideAlpha)});
}

// The encoder's file lasts until its next encoding; the thumbnail's must outlast the gray one's.
Result<std::vector<std::uint8_t>> ownedCopy(Result<std::span<const std::uint8_t>> png) {
  if (!png) return std::unexpected(std::move(png.error()));
  return std::vector<std::uint8_t>(png->begin(), png->end());
}

}  // namespace

void ThumbnailMaker::makeThumbnail(const std::string& srcFile, const std::string& dest,
                                   PictureRead& read, std::stop_token stop, ScreeningCopySink* copy,
                                   const DecodingEnded& ended) {
  PictureSinks sinks(sampler_, view_, copy, stop);
  const PngEncoding encode = [&]() -> Result<std::vector<std::uint8_t>> {
    if (ended) ended({});
    if (stop.stop_requested()) return decodingCancelled();
    return encodeThumbnail();
  };
  readPicture(srcFile, dest, sinks, encode, read);
  // A decoding that failed, or never began, did not reach the encoding.
  if (ended && read.reached <= PictureRead::Step::kDecoding) ended(std::unexpected(read.failure));
}

Status ThumbnailMaker::decode(std::FILE* file, ScreeningCopySink* copy, std::stop_token stop) {
  PictureSinks sinks(sampler_, view_, copy, std::move(stop));
  return decodeImage(file, sinks);
}

std::optional<double> ThumbnailMaker::departure() const {
  if (!view_.made()) return std::nullopt;
  return thumbnailDeparture(sampler_.canvas(), view_.rgb(), view_.size());
}

bool ThumbnailMaker::thumbnailDeparts() const {
  const std::optional<double> measured = departure();
  return !measured || *measured > kDepartureThreshold;
}

Result<std::vector<std::uint8_t>> ThumbnailMaker::encodeThumbnail() {
  return ownedCopy(encoder_.encodeThumbnail(sampler_.canvas()));
}

Result<std::vector<std::uint8_t>> ThumbnailMaker::makeGray() {
  const std::span<const std::uint8_t> canvas = sampler_.canvas();
  gray_.resize(canvas.size() / 4);
  for (std::size_t i = 0; i < gray_.size(); ++i) gray_[i] = grayOfCanvasPixel(&canvas[4 * i]);
  return ownedCopy(encoder_.encodeGray(gray_, kThumbnailSize, kThumbnailSize));
}

}  // namespace imaging
