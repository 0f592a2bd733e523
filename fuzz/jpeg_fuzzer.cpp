// libFuzzer target: the JPEG decoder from memory into the thumbnail's sampler.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "image_bounded_sampler.h"
#include "imaging/jpeg_decoder.h"

namespace {

constexpr std::size_t kMemoryLimit = 64 * 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      fmemopen(const_cast<std::uint8_t*>(data), size, "rb"), &std::fclose);
  if (!file) return 0;
  fuzzing::BoundedSampler sink;
  (void)imaging::decodeJpeg(file.get(), sink, kMemoryLimit);
  return 0;
}
