// libFuzzer target: decoding by signature (PNG, JPEG or neither) from memory into the
// thumbnail's sampler, as the thumbnail stage does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "image_bounded_sampler.h"
#include "imaging/image_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      fmemopen(const_cast<std::uint8_t*>(data), size, "rb"), &std::fclose);
  if (!file) return 0;
  fuzzing::BoundedSampler sampler;
  (void)imaging::decodeImage(file.get(), sampler);
  return 0;
}
