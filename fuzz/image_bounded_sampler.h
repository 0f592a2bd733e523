#pragma once

#include <cstdint>

#include "imaging/image_error.h"
#include "imaging/thumbnail_sampler.h"

namespace fuzzing {

// The thumbnail's sampler behind a pixel bound small enough that no input buys seconds of
// decoding; the decoders take the same paths for large pictures.
class BoundedSampler final : public imaging::PixelSink {
 public:
  Status start(imaging::ImageHeader header) override {
    if (std::uint64_t{header.width} * header.height > kMaxPixels) {
      return imaging::imageFailure(ErrorKind::BadInput, "picture too large for fuzzing");
    }
    return sampler_.start(header);
  }
  bool wantsRow(std::uint32_t y) const override { return sampler_.wantsRow(y); }
  std::span<const std::uint32_t> columns() const override { return sampler_.columns(); }
  void putRow(std::uint32_t y, std::span<const imaging::Rgba16> pixels) override {
    sampler_.putRow(y, pixels);
  }
  std::span<const std::uint8_t> canvas() const { return sampler_.canvas(); }

 private:
  static constexpr std::uint64_t kMaxPixels = 4'000'000;
  imaging::ThumbnailSampler sampler_;
};

}  // namespace fuzzing
