#include "imaging/thumbnail_maker.h"

#include <cstddef>

#include "imaging/gray_sink.h"
#include "imaging/image_decoder.h"
#include "imaging/image_error.h"
#include "imaging/png_encoder.h"

namespace imaging {
namespace {

// The canvas's sampler and, when given, the screening copy behind one decoding, called off once
// `stop` is requested. Each row carries the sampler's columns, then the copy's; each part goes to
// the sink that wants the row. The sampler sees exactly what it would see alone; the copy's
// failure to begin is its own.
class PictureSinks final : public PixelSink {
 public:
  PictureSinks(ThumbnailSampler& sampler, ScreeningCopySink* copy, std::stop_token stop)
      : sampler_(sampler), copy_(copy), stop_(std::move(stop)) {}

  Status start(ImageHeader header) override {
    if (auto started = sampler_.start(header); !started) return started;
    columns_.assign(sampler_.columns().begin(), sampler_.columns().end());
    samplerColumns_ = columns_.size();
    copyStarted_ = copy_ != nullptr && copy_->start(header);
    if (copyStarted_)
      columns_.insert(columns_.end(), copy_->columns().begin(), copy_->columns().end());
    return {};
  }
  bool wantsRow(std::uint32_t y) const override {
    return sampler_.wantsRow(y) || (copyStarted_ && copy_->wantsRow(y));
  }
  std::span<const std::uint32_t> columns() const override { return columns_; }
  void putRow(std::uint32_t y, std::span<const Rgba16> pixels) override {
    if (pixels.size() != columns_.size()) return;
    if (sampler_.wantsRow(y)) sampler_.putRow(y, pixels.first(samplerColumns_));
    if (copyStarted_ && copy_->wantsRow(y)) copy_->putRow(y, pixels.subspan(samplerColumns_));
  }
  bool cancelled() const override { return stop_.stop_requested(); }
  BlockMeanSink* blockMeans() override { return copyStarted_ ? copy_->blockMeans() : nullptr; }
  RgbRowSink* rgbRows() override { return copyStarted_ ? copy_->rgbRows() : nullptr; }

 private:
  ThumbnailSampler& sampler_;
  ScreeningCopySink* copy_;
  std::stop_token stop_;
  std::vector<std::uint32_t> columns_;
  std::size_t samplerColumns_ = 0;
  bool copyStarted_ = false;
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
  PictureSinks sinks(sampler_, copy, stop);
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
  PictureSinks sinks(sampler_, copy, std::move(stop));
  return decodeImage(file, sinks);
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
