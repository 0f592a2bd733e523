// libFuzzer target: the handler's picture work from bytes in memory. The screening decision (by
// size and header, as the screening makes it), one decoding onto the thumbnail's canvas and into
// the screening copy when the decision calls for one, the copy's JPEG encoding, the thumbnail's
// and the gray copy's PNG encodes, and the thumbnail's comparison with the picture's faithful
// view from the same decoding. The first byte is a control byte: odd, the picture counts as
// larger than the service takes inline (no input of libFuzzer's lengths reaches 5 MB); even,
// the size rule sees the real length. The rest is the picture file. Sides out of the service's
// bounds come from the picture's own header.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "imaging/image_decoder.h"
#include "imaging/screening_copy.h"
#include "imaging/thumbnail_maker.h"
#include "intake/screening.h"

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File openMemory(const std::uint8_t* data, std::size_t size) {
  return File(fmemopen(const_cast<std::uint8_t*>(data), size, "rb"), &std::fclose);
}

// No input may buy seconds of decoding; the decoders take the same paths for large pictures.
constexpr std::uint64_t kMaxPixels = 4'000'000;

std::optional<imaging::ImageHeader> headerOf(const std::uint8_t* data, std::size_t size) {
  File file = openMemory(data, size);
  if (!file) return std::nullopt;
  auto header = imaging::readImageHeader(file.get());
  if (!header) return std::nullopt;
  return *header;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;  // fmemopen refuses an empty buffer
  const std::uint64_t bytes = data[0] % 2 == 1 ? kServiceMaxBytes + 1 : size - 1;
  const std::uint8_t* picture = data + 1;
  const std::size_t pictureSize = size - 1;

  // The screening's decision, from the header as it reads it.
  const std::optional<imaging::ImageHeader> header = headerOf(picture, pictureSize);
  if (header && std::uint64_t{header->width} * header->height > kMaxPixels) return 0;
  const bool copyWanted = !takenInline(bytes, header);

  // The worker's decoding, with the same maker for every input as in a warm process.
  static imaging::ThumbnailMaker maker;
  imaging::ScreeningCopySink copy(
      [bytes](imaging::ImageHeader seen) { return !takenInline(bytes, seen); });
  File file = openMemory(picture, pictureSize);
  if (!file) return 0;
  const Status decoded = maker.decode(file.get(), &copy, {});
  const Result<std::string> made = copy.finish(decoded);
  // Both sides judge the same header: the screening never asks for a copy the work did not
  // set out to make, and the work makes none it does not ask for.
  if (decoded && copy.wanted() != copyWanted) std::abort();
  if (made) {
    // The copy is a JPEG of the planned size.
    const std::optional<imaging::ImageHeader> copySize =
        headerOf(reinterpret_cast<const std::uint8_t*>(made->data()), made->size());
    const imaging::ImageHeader planned =
        header ? imaging::planScreeningCopy(*header).size : imaging::ImageHeader{};
    if (!header || !copySize || copySize->width != planned.width ||
        copySize->height != planned.height) {
      std::abort();
    }
  }
  if (!decoded) return 0;
  // The check of the thumbnail against its faithful view. A picture smaller than the thumbnail
  // both ways has every pixel shown, nearest both in the thumbnail and in the view, so the two
  // agree but for the rounding of their 8 bits: anything more is the view reading other pixels
  // than the decoding gave it.
  const std::optional<double> departure = maker.departure();
  if (departure && !(*departure >= 0 && *departure <= 255)) std::abort();
  if (header && header->width < imaging::kThumbnailSize &&
      header->height < imaging::kThumbnailSize && (!departure || *departure > 2)) {
    std::abort();
  }
  (void)maker.thumbnailDeparts();
  (void)maker.encodeThumbnail();
  (void)maker.makeGray();
  return 0;
}
