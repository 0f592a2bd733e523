// libFuzzer target: the JPEG decoder from memory into the thumbnail's sampler.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "imaging/jpeg_decoder.h"
#include "imaging/thumbnail_sampler.h"

namespace {

// The thumbnail's sampler behind a pixel bound small enough that no input buys seconds of
// decoding; the decoder's own paths are the same for large pictures.
class BoundedSampler final : public imaging::PixelSink {
 public:
  Status start(imaging::ImageHeader header) override {
    if (std::uint64_t{header.width} * header.height > kMaxPixels) {
      return fail(ErrorKind::BadInput, "ImageError", "picture too large for fuzzing");
    }
    return sampler_.start(header);
  }
  bool wantsRow(std::uint32_t y) const override { return sampler_.wantsRow(y); }
  std::span<const std::uint32_t> columns() const override { return sampler_.columns(); }
  void putRow(std::uint32_t y, std::span<const imaging::Rgba16> pixels) override {
    sampler_.putRow(y, pixels);
  }

 private:
  static constexpr std::uint64_t kMaxPixels = 4'000'000;
  imaging::ThumbnailSampler sampler_;
};

constexpr std::size_t kMemoryLimit = 64 * 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      fmemopen(const_cast<std::uint8_t*>(data), size, "rb"), &std::fclose);
  if (!file) return 0;
  BoundedSampler sink;
  (void)imaging::decodeJpeg(file.get(), sink, kMemoryLimit);
  return 0;
}
