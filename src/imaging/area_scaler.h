#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/error.h"
#include "imaging/pixel_sink.h"

namespace imaging {

// Receives a picture row by row as 8-bit RGB, three bytes per pixel, top row first.
class RgbRowWriter {
 public:
  virtual ~RgbRowWriter() = default;

  // Called once with the picture's size, before the first row; an error stops the decoding.
  virtual Status begin(ImageHeader size) = 0;

  // Each row once, in order; a failure is kept by the writer and reported when it finishes.
  virtual void writeRow(std::span<const std::uint8_t> rgb) = 0;
};

// How each output index of one axis is made from the source indexes: output o takes `count[o]`
// consecutive sources from `first[o]`, with the weights at `weights[offset[o]...]`. The weights
// of every output sum to the source extent.
struct AxisWeights {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::uint32_t> offset;
  std::vector<std::uint32_t> weights;
};

enum class Sampling { kArea, kNearest };

// From `source` to `target` samples. Shrinking (and keeping the size) averages areas: source
// index i covers [i T, (i + 1) T) and output o covers [o S, (o + 1) S), and the weight is the
// length of their overlap, so a source sample split between two outputs counts in each by the
// fraction it covers. Enlarging, or Sampling::kNearest, takes the nearest: output o is source
// floor((2o + 1) S / 2T), the sample under the output's centre, with weight S.
AxisWeights axisWeights(std::uint32_t source, std::uint32_t target,
                        Sampling sampling = Sampling::kArea);

// The area weights from `pixels` to `target` samples (target <= pixels) for a source given
// reduced: source sample i stands for pixels [i r, (i + 1) r) of the `pixels` (fewer at the
// end), and its weight is the sum of theirs. The weights of every output still sum to `pixels`.
AxisWeights reducedAxisWeights(std::uint32_t pixels, std::uint32_t target, std::uint32_t reduction);

// A picture a scaler can take: within the pixel limits, and not empty.
Status checkScalable(ImageHeader header);

// A sink that scales the picture to the size `targetOf` gives for its header and hands the rows
// to `out`, composited over white: with premultiplied 16-bit channels, c + (65535 - a). Streams:
// it keeps the column sums of the two output rows being accumulated, whatever the picture's
// height. Rows must arrive top to bottom (every decoder delivers them so). An
// interlaced picture is sampled at the nearest pixels only: the decoder holds what a sink wants
// until its last pass, and every pixel of a large picture would not fit in memory.
class AreaScaler final : public PixelSink, private RgbRowSink {
 public:
  AreaScaler(std::function<ImageHeader(ImageHeader)> targetOf, RgbRowWriter& out);

  Status start(ImageHeader header) override;

  // As start, for a picture of `header` given reduced by `reduction` in each axis (see
  // BlockMeanSink), as rows of ceil(W / reduction) samples through putRow. The weights are those
  // of the pixels each sample stands for (reducedAxisWeights), so a target larger than the
  // reduced picture has output pixels within one sample or across two.
  Status startReduced(ImageHeader header, std::uint32_t reduction);
  bool wantsRow(std::uint32_t y) const override;
  std::span<const std::uint32_t> columns() const override { return columns_; }
  void putRow(std::uint32_t y, std::span<const Rgba16> pixels) override;
  // When every pixel is wanted; the rows then come through it alone.
  RgbRowSink* rgbRows() override;

 private:
  void putRgbRow(std::uint32_t y, std::span<const std::uint8_t> rgb) override;
  void resetSums();
  // A source row of interleaved channels, RGBA or (stored rows) RGB, into the pending sums.
  template <int kChannels, class Sample>
  void accumulate(std::uint32_t y, const Sample* samples);
  template <int kChannels>
  void emitRow(const std::vector<std::uint32_t>& columnSums);

  std::function<ImageHeader(ImageHeader)> targetOf_;
  RgbRowWriter& out_;
  ImageHeader source_;  // in pixels, also when the rows come reduced
  ImageHeader target_;
  AxisWeights horizontal_;
  AxisWeights vertical_;
  std::vector<std::uint32_t> columns_;
  bool sparseRows_ = false;  // only the rows in vertical_.first are wanted
  bool storedRows_ = false;  // rows come as stored, through putRgbRow
  // Output rows o % 2 being summed down each source column: R, G, B, A, or R, G, B for rows as
  // stored (see accumulate).
  std::array<std::vector<std::uint32_t>, 2> pending_;
  std::uint32_t nextOutput_ = 0;   // the first output row not yet written
  std::uint32_t openOutputs_ = 0;  // output rows started so far
  std::vector<std::uint8_t> rgb_;
};

}  // namespace imaging
