// libFuzzer target: the own baseline JPEG decoder against libjpeg-turbo on the same bytes. For
// every file the decoder takes, its coefficients must be jpeg_read_coefficients' block for block
// and its verdict libjpeg's (bytes it leaves to libjpeg's judgement excepted: then only the
// blocks, when libjpeg takes the file); and the whole decoder, into the thumbnail's sampler, must
// pass exactly the files libjpeg passes, but for frames and colour models it refuses itself and
// for those bytes, whose verdict libjpeg gives through its own input buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "../tests/imaging/libjpeg_coefficients.h"
#include "image_bounded_sampler.h"
#include "imaging/image_decoder.h"
#include "imaging/jpeg_coefficients.h"
#include "imaging/jpeg_decoder.h"

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File openMemory(const std::uint8_t* data, std::size_t size) {
  return File(fmemopen(const_cast<std::uint8_t*>(data), size, "rb"), &std::fclose);
}

// Both sides hold every block: no input may buy more than a few megabytes of them.
constexpr std::uint64_t kMaxPixels = 4'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  {
    File file = openMemory(data, size);
    if (!file) return 0;
    auto header = imaging::readImageHeader(file.get());
    if (!header || std::uint64_t{header->width} * header->height > kMaxPixels) return 0;
  }
  File file = openMemory(data, size);
  if (!file) return 0;
  auto own = imaging::jpeg::decodeBaselineCoefficients(file.get());
  if (!own) return 0;
  const jpegtest::LibjpegCoefficients libjpeg = jpegtest::libjpegCoefficients(data, size);
  if (const std::string wrong = jpegtest::disagreement(*own, libjpeg, data, size); !wrong.empty()) {
    std::fprintf(stderr, "own decoder and libjpeg disagree: %s\n", wrong.c_str());
    std::abort();
  }
  if (own->result.outcome == imaging::jpeg::ScanOutcome::kIrregular) return 0;
  File again = openMemory(data, size);
  fuzzing::BoundedSampler sink;
  const Status decoded = imaging::decodeJpeg(again.get(), sink, 0);
  const bool refusedItself = !decoded && (decoded.error().message.starts_with("unsupported") ||
                                          decoded.error().message.starts_with("unknown color"));
  if (decoded.has_value() != !libjpeg.failure.has_value() && !refusedItself) {
    std::fprintf(stderr, "decodeJpeg: %s; libjpeg: %s\n",
                 decoded ? "passed" : decoded.error().message.c_str(),
                 libjpeg.failure ? libjpeg.failure->c_str() : "passed");
    std::abort();
  }
  return 0;
}
