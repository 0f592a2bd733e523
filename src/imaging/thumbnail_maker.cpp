#include "imaging/thumbnail_maker.h"

#include <cstddef>

#include "imaging/gray_sink.h"
#include "imaging/image_error.h"
#include "imaging/png_encoder.h"

namespace imaging {
namespace {

// A sink that hands everything to another and calls the decoding off once `stop` is requested.
class StoppableSink final : public PixelSink {
 public:
  StoppableSink(PixelSink& sink, std::stop_token stop) : sink_(sink), stop_(std::move(stop)) {}

  Status start(ImageHeader header) override { return sink_.start(header); }
  bool wantsRow(std::uint32_t y) const override { return sink_.wantsRow(y); }
  std::span<const std::uint32_t> columns() const override { return sink_.columns(); }
  void putRow(std::uint32_t y, std::span<const Rgba16> pixels) override { sink_.putRow(y, pixels); }
  bool cancelled() const override { return stop_.stop_requested(); }

 private:
  PixelSink& sink_;
  std::stop_token stop_;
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
                                   PictureRead& read, std::stop_token stop) {
  StoppableSink sink(sampler_, stop);
  const PngEncoding encode = [&]() -> Result<std::vector<std::uint8_t>> {
    if (stop.stop_requested()) return decodingCancelled();
    return ownedCopy(encoder_.encodeThumbnail(sampler_.canvas()));
  };
  readPicture(srcFile, dest, sink, encode, read);
}

Result<std::vector<std::uint8_t>> ThumbnailMaker::makeGray() {
  const std::span<const std::uint8_t> canvas = sampler_.canvas();
  gray_.resize(canvas.size() / 4);
  for (std::size_t i = 0; i < gray_.size(); ++i) gray_[i] = grayOfCanvasPixel(&canvas[4 * i]);
  return ownedCopy(encoder_.encodeGray(gray_, kThumbnailSize, kThumbnailSize));
}

}  // namespace imaging
