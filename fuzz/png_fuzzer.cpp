// libFuzzer target: the PNG decoder from memory into the thumbnail's sampler, then the
// thumbnail encoder on whatever canvas came out, whose file must decode back to that canvas;
// and the same input into the gray sink, which takes every row and column.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "image_bounded_sampler.h"
#include "imaging/gray_sink.h"
#include "imaging/png_decoder.h"
#include "imaging/png_encoder.h"

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File openMemory(const std::uint8_t* data, std::size_t size) {
  return File(fmemopen(const_cast<std::uint8_t*>(data), size, "rb"), &std::fclose);
}

// The gray sink behind the same kind of bound as the sampler: it holds the whole picture.
class BoundedGraySink final : public imaging::PixelSink {
 public:
  Status start(imaging::ImageHeader header) override {
    if (std::uint64_t{header.width} * header.height > 1'000'000) {
      return imaging::imageFailure(ErrorKind::BadInput, "picture too large for fuzzing");
    }
    return gray_.start(header);
  }
  bool wantsRow(std::uint32_t y) const override { return gray_.wantsRow(y); }
  std::span<const std::uint32_t> columns() const override { return gray_.columns(); }
  void putRow(std::uint32_t y, std::span<const imaging::Rgba16> pixels) override {
    gray_.putRow(y, pixels);
  }

 private:
  imaging::GraySink gray_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  File file = openMemory(data, size);
  if (!file) return 0;
  BoundedGraySink gray;
  (void)imaging::decodePng(file.get(), gray);
  file = openMemory(data, size);
  fuzzing::BoundedSampler sampler;
  if (!file || !imaging::decodePng(file.get(), sampler)) return 0;

  auto png = imaging::encodeThumbnailPng(sampler.canvas());
  if (!png) std::abort();
  File written = openMemory(png->data(), png->size());
  fuzzing::BoundedSampler again;
  if (!written || !imaging::decodePng(written.get(), again)) std::abort();
  // Opaque canvases are stored exactly; un-premultiplied ones lose precision by design.
  bool opaque = true;
  for (std::size_t i = 3; i < sampler.canvas().size(); i += 4) opaque &= sampler.canvas()[i] == 255;
  if (opaque &&
      std::memcmp(again.canvas().data(), sampler.canvas().data(), sampler.canvas().size()) != 0) {
    std::abort();
  }
  return 0;
}
