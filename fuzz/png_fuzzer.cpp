// libFuzzer target: the PNG decoder from memory into the thumbnail's sampler, then the
// thumbnail encoder on whatever canvas came out, whose file must decode back to that canvas.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "image_bounded_sampler.h"
#include "imaging/png_decoder.h"
#include "imaging/png_encoder.h"

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File openMemory(const std::uint8_t* data, std::size_t size) {
  return File(fmemopen(const_cast<std::uint8_t*>(data), size, "rb"), &std::fclose);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  File file = openMemory(data, size);
  if (!file) return 0;
  fuzzing::BoundedSampler sampler;
  if (!imaging::decodePng(file.get(), sampler)) return 0;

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
