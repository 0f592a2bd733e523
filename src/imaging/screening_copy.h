#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "imaging/area_scaler.h"
#include "imaging/jpeg_encoder.h"
#include "imaging/pixel_sink.h"

namespace imaging {

// The least side DetectLabels takes in a picture given inline (Image.Bytes), for the copy's
// short side and for the screening's choice of sending the picture itself.
inline constexpr std::uint32_t kServiceMinSide = 80;

// The bounds of the copy: the long side at most 1920 (1200 for an interlaced PNG, whose decoder
// holds every pixel the copy and the thumbnail take until its last pass: with the thumbnail's 400
// rows and columns, at most 1600 x 1600 of them, which stay within 20 MB), the short side at
// least the service's least. A copy made from a JPEG's block means may have a long side down to
// 960.
inline constexpr std::uint32_t kCopyLongSide = 1920;
inline constexpr std::uint32_t kInterlacedCopyLongSide = 1200;
inline constexpr std::uint32_t kReducedCopyLongSide = 960;
inline constexpr int kCopyQuality = 90;

// The size of the copy of a picture of `source` size: the picture's own when it is within the
// bounds, else scaled with its aspect ratio kept (rounded to the nearest pixel) so the long side
// is at most 1920 and the short side at least 80; a ratio beyond 1920 : 80 fits both bounds only
// stretched, as 1920 x 80. For an interlaced picture read 1200 for 1920.
ImageHeader screeningCopySize(ImageHeader source);

// How the copy of a picture is made: its size, and the factor by which a JPEG's block means
// reduce the picture before it is scaled to that size (1: from the decoded pixels).
struct CopyPlan {
  ImageHeader size;
  std::uint32_t reduction = 1;
};

// For a JPEG (blockCoded) with a long side over 1920, the largest reduction of 8, 4 and 2 whose
// reduced picture keeps a long side of at least 960 and holds the copy: the copy is then the
// picture scaled with its aspect kept to a long side of the reduced one's (at most 1920), its
// short side at least 80. Otherwise, and when no reduction holds such a copy, screeningCopySize
// from the pixels.
CopyPlan planScreeningCopy(ImageHeader source);

// A sink that makes the screening copy of the picture a decoder delivers, when `wanted` says so
// for the picture's header: scaled as planScreeningCopy says (areas averaged when shrinking,
// nearest samples when enlarging), composited over white and encoded as a baseline JPEG at
// quality 90 with 4:2:0 chroma. From a JPEG it takes the block means (a reduced picture) rather
// than pixels where the plan reduces, and from an opaque 8-bit RGB PNG the rows as stored.
// Streams: it keeps a few rows, and the JPEG bytes.
class ScreeningCopySink final : public PixelSink, private BlockMeanSink {
 public:
  explicit ScreeningCopySink(std::function<bool(ImageHeader)> wanted);

  Status start(ImageHeader header) override;
  bool wantsRow(std::uint32_t y) const override;
  std::span<const std::uint32_t> columns() const override;
  void putRow(std::uint32_t y, std::span<const Rgba16> pixels) override;
  BlockMeanSink* blockMeans() override;
  RgbRowSink* rgbRows() override;

  // Whether the picture's header asked for a copy (and start has been called).
  bool wanted() const { return wanted_; }

  // The copy's JPEG file, once the decoding gave `decoded`: the decoding's error when it failed,
  // the scaler's when the copy could not begin, the encoder's when it failed.
  Result<std::string> finish(const Status& decoded);

 private:
  std::uint32_t reduction() const override { return plan_.reduction; }
  void putMeanRow(std::uint32_t y, std::span<const Rgba16> means) override;

  std::function<bool(ImageHeader)> wantedFor_;
  CopyPlan plan_;
  JpegEncoder encoder_;
  AreaScaler scaler_;
  bool wanted_ = false;
  Status started_;
};

// A copy of the picture at `path` for screening, from a decoding of its own (the picture work
// makes it in the decoding that makes the thumbnail); a picture that cannot be decoded gives the
// decoder's error.
Result<std::string> makeScreeningCopy(const std::string& path);

}  // namespace imaging
