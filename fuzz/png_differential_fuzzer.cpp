// libFuzzer target: the PNG decoder against libpng's decoding of the same bytes
// (tests/imaging/libpng_decoder.cpp), into a sink that takes every row and column and one that
// samples a few, out of order: the same verdict (or both failing at faults in the image data,
// or the decoder failing at one where libpng, having its rows, only warned), the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "imaging/png_decoder.h"
#include "libpng_decoder.h"
#include "png_agreement.h"

namespace {

using imaging::testing::Agreement;
using imaging::testing::Outcome;

// No input may buy seconds of decoding; the decoders take the same paths for large pictures.
constexpr std::uint64_t kMaxPixels = 1'000'000;

void compare(const std::uint8_t* data, std::size_t size, bool sampled) {
  Outcome ours(sampled, kMaxPixels);
  Outcome libpng(sampled, kMaxPixels);
  imaging::testing::decodeInto(&imaging::decodePng, data, size, ours);
  imaging::testing::decodeInto(&imaging::testing::decodePngWithLibpng, data, size, libpng);
  if (agreementOf(ours, libpng) == Agreement::Differ || !samePixels(ours, libpng)) {
    std::fprintf(stderr, "decoder: \"%s\"\nlibpng:  \"%s\"\n", ours.verdict.c_str(),
                 libpng.verdict.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  compare(data, size, false);
  compare(data, size, true);
  return 0;
}
