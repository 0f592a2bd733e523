/*
 * Turns a decoded picture into a smaller encoded copy, as a sink between the image decoder and a
 * scaler that feeds an encoder. The header comes first: start asks the caller's predicate, then
 * fixes the output size and block reduction in plan_. That reduction selects the route: at 1 the
 * scaler takes pixel rows, above 1 it takes rows of block means, and the methods for the other
 * route turn themselves off. finish comes last and yields the encoded bytes or the first
 * applicable error.
 */
#include "imaging/screening_copy.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/input_file.h"
#include "imaging/image_decoder.h"
#include "imaging/image_error.h"

namespace imaging {
namespace {

// a * b / c rounded to the nearest integer, halves up.
std::uint32_t scaledRounded(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  // Adding half the divisor before dividing rounds halves up: 5 * 1 / 2 gives (10 + 2) / 4 = 3. c
  // must not be zero.
  return static_cast<std::uint32_t>((2 * a * b + c) / (2 * c));
}

// The picture scaled with its aspect kept to a long side of at most `longBound`, its short side
// at least 80 (stretched when the ratio allows no better).
ImageHeader fitted(ImageHeader source, std::uint32_t longBound) {
  const bool wide = source.width >= source.height;
  const std::uint32_t longSide = wide ? source.width : source.height;
  const std::uint32_t shortSide = wide ? source.height : source.width;
  std::uint32_t newLong = longSide;
  std::uint32_t newShort = shortSide;
  if (longSide > longBound) {
    newLong = longBound;
    newShort = scaledRounded(shortSide, longBound, longSide);
  }
  // With a bound of 1000, 4000x100 first becomes 1000x25, then 1000x80, stretched because the long
  // side is capped. A small 100x50 grows to 160x80 with its aspect kept.
  if (newShort < kServiceMinSide) {
    newShort = kServiceMinSide;
    newLong = std::min(longBound, scaledRounded(longSide, kServiceMinSide, shortSide));
  }
  return wide ? ImageHeader{newLong, newShort} : ImageHeader{newShort, newLong};
}

std::uint32_t reducedExtent(std::uint32_t extent, std::uint32_t reduction) {
  // Rounds up so a partial block at the edge counts: 1001 pixels at reduction 8 make 126 means.
  return (extent + reduction - 1) / reduction;
}

}  // namespace

ImageHeader screeningCopySize(ImageHeader source) {
  return fitted(source, source.interlaced ? kInterlacedCopyLongSide : kCopyLongSide);
}

CopyPlan planScreeningCopy(ImageHeader source) {
  const std::uint32_t longSide = std::max(source.width, source.height);
  if (source.blockCoded && longSide > kCopyLongSide) {
    // Coarsest first, so the largest usable reduction wins.
    for (std::uint32_t reduction : {8u, 4u, 2u}) {
      const std::uint32_t reducedLong = reducedExtent(longSide, reduction);
      if (reducedLong < kReducedCopyLongSide) continue;
      const ImageHeader size = fitted(source, std::min(reducedLong, kCopyLongSide));
      // Means are never enlarged: 4000x400 at reduction 8 leaves only 50 rows of means, fewer than
      // the 80 the copy needs, so a finer reduction is tried.
      if (size.width <= reducedExtent(source.width, reduction) &&
          size.height <= reducedExtent(source.height, reduction)) {
        return {size, reduction};
      }
    }
  }
  return {screeningCopySize(source), 1};
}

ScreeningCopySink::ScreeningCopySink(std::function<bool(ImageHeader)> wanted)
    : wantedFor_(std::move(wanted)),
      encoder_(kCopyQuality),
      scaler_([this](ImageHeader) { return plan_.size; }, encoder_) {}

Status ScreeningCopySink::start(ImageHeader header) {
  wanted_ = wantedFor_(header);
  // Declining is not a failure here; finish reports it if a copy is then asked for.
  if (!wanted_) return {};
  started_ = checkScalable(header);
  if (!started_) return started_;
  // Must precede starting the scaler, whose size callback reads plan_.
  plan_ = planScreeningCopy(header);
  started_ =
      plan_.reduction > 1 ? scaler_.startReduced(header, plan_.reduction) : scaler_.start(header);
  return started_;
}

bool ScreeningCopySink::wantsRow(std::uint32_t y) const {
  return wanted_ && started_ && plan_.reduction == 1 && scaler_.wantsRow(y);
}

std::span<const std::uint32_t> ScreeningCopySink::columns() const {
  if (!wanted_ || !started_ || plan_.reduction > 1) return {};
  return scaler_.columns();
}

void ScreeningCopySink::putRow(std::uint32_t y, std::span<const Rgba16> pixels) {
  if (wantsRow(y)) scaler_.putRow(y, pixels);
}

BlockMeanSink* ScreeningCopySink::blockMeans() {
  if (!wanted_ || !started_ || plan_.reduction == 1) return nullptr;
  return this;
}

RgbRowSink* ScreeningCopySink::rgbRows() {
  if (!wanted_ || !started_ || plan_.reduction > 1) return nullptr;
  return scaler_.rgbRows();
}

// Has no guard of its own: blockMeans hands out this interface only once a reduced plan has
// started.
void ScreeningCopySink::putMeanRow(std::uint32_t y, std::span<const Rgba16> means) {
  scaler_.putRow(y, means);
}

Result<std::string> ScreeningCopySink::finish(const Status& decoded) {
  // A decoding error takes precedence, so a partly fed encoder is not finished.
  if (!decoded) return std::unexpected(decoded.error());
  if (!wanted_) return imageFailure(ErrorKind::BadInput, "image: no screening copy was made");
  if (!started_) return std::unexpected(started_.error());
  return encoder_.finish();
}

Result<std::string> makeScreeningCopy(const std::string& path) {
  auto input = InputFile::open(path, kSourceFileErrors);
  if (!input) return std::unexpected(input.error());
  ScreeningCopySink copy([](ImageHeader) { return true; });
  const Status decoded = decodeImage(input->stream(), copy);
  return copy.finish(decoded);
}

}  // namespace imaging
