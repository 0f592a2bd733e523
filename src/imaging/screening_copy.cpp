/*
 * Turns a picture file into JPEG bytes in memory. The decoder feeds the scaler, which feeds the
 * encoder; the scaler takes screeningCopySize as a function of the picture's header.
 */
#include "imaging/screening_copy.h"

#include <algorithm>

#include "base/input_file.h"
#include "imaging/area_scaler.h"
#include "imaging/image_decoder.h"
#include "imaging/image_error.h"
#include "imaging/jpeg_encoder.h"

namespace imaging {
namespace {

// a * b / c rounded to the nearest integer, halves up.
std::uint32_t scaledRounded(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  // Doubling keeps the added half exact when c is odd.
  return static_cast<std::uint32_t>((2 * a * b + c) / (2 * c));
}

}  // namespace

ImageHeader screeningCopySize(ImageHeader source) {
  const bool wide = source.width >= source.height;
  const std::uint32_t longSide = wide ? source.width : source.height;
  const std::uint32_t shortSide = wide ? source.height : source.width;
  const std::uint32_t longBound = source.interlaced ? kInterlacedCopyLongSide : kCopyLongSide;
  std::uint32_t newLong = longSide;
  std::uint32_t newShort = shortSide;
  if (longSide > longBound) {
    newLong = longBound;
    newShort = scaledRounded(shortSide, longBound, longSide);
  }
  // Also catches a short side that the shrinking above pushed under the minimum: 4000 x 100
  // becomes 1920 x 48, then 1920 x 80, as the 3200 that would keep the ratio is capped.
  if (newShort < kCopyShortSide) {
    newShort = kCopyShortSide;
    newLong = std::min(longBound, scaledRounded(longSide, kCopyShortSide, shortSide));
  }
  return wide ? ImageHeader{newLong, newShort} : ImageHeader{newShort, newLong};
}

Result<std::string> makeScreeningCopy(const std::string& path) {
  auto input = InputFile::open(path, kSourceFileErrors);
  if (!input) return std::unexpected(input.error());
  JpegEncoder encoder(kCopyQuality);
  AreaScaler scaler(screeningCopySize, encoder);
  if (auto decoded = decodeImage(input->stream(), scaler); !decoded) {
    return std::unexpected(decoded.error());
  }
  // Reached only once decoding has succeeded, so a partly fed encoder is not finished.
  return encoder.finish();
}

}  // namespace imaging
