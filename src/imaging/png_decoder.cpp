/*
 * Runs one decoding from header to last chunk: the header is read and its sides checked, its
 * colour fields become a PixelFormat, the sink hears of the picture, and then the rows are
 * delivered and the reader finished. A failed step ends the run with its own status. A sink that
 * wants no pixels ends it right after start, before any image data is inflated.
 */
#include "imaging/png_decoder.h"

#include <cstdint>

#include "imaging/decoding_slot.h"
#include "imaging/image_error.h"
#include "imaging/png_pixels.h"
#include "imaging/png_row_reader.h"
#include "imaging/png_rows.h"

namespace imaging {
namespace {

using png::PixelFormat;
using png::straightToPremultiplied;

PixelFormat pixelFormat(const PngHeader& header) {
  PixelFormat format;
  format.bitDepth = header.bitDepth;
  format.colorType = header.colorType;
  if (format.colorType == kPngPalette) {
    // Indices past the palette read as opaque black, as libpng's own expansion gives them.
    format.palette.fill(Rgba16{0, 0, 0, 65535});
    for (int i = 0; i < header.paletteSize; ++i) {
      // Times 257 widens 8 bits to 16 exactly: 255 gives 65535, 128 gives 32896. Entries past
      // alphaCount are opaque.
      const std::uint32_t a = i < header.alphaCount ? header.alpha[i] * 257u : 65535u;
      const std::uint8_t* rgb = &header.palette[static_cast<std::size_t>(3 * i)];
      format.palette[static_cast<std::size_t>(i)] =
          straightToPremultiplied(rgb[0] * 257u, rgb[1] * 257u, rgb[2] * 257u, a);
    }
  } else if (header.haveTrns) {
    // Decoders mask the unused high bits of the key (ISO/IEC 15948 11.3.2.1).
    const std::uint32_t mask = (1u << format.bitDepth) - 1;
    format.hasKey = true;
    // At depth 4 the mask is 15, so a stored key of 0x0123 matches sample 3.
    format.key = {header.key[0] & mask, header.key[1] & mask, header.key[2] & mask};
  }
  return format;
}

// What the sink receives follows what libpng's sequential reader gives, row for row.
class PngDecoding {
 public:
  PngDecoding(std::FILE* file, PixelSink& sink) : reader_(file), sink_(sink) {}

  Status run() {
    Result<PngHeader> header = reader_.readHeader();
    if (!header) return std::unexpected(std::move(header.error()));
    const std::uint32_t width = header->width;
    const std::uint32_t height = header->height;
    if (auto sides = png::checkSides(width, height); !sides) return sides;
    const bool interlaced = header->interlaced;
    const PixelFormat format = pixelFormat(*header);
    ImageHeader picture{width, height, interlaced};
    picture.opaqueRgb8 =
        !interlaced && format.bitDepth == 8 && !format.hasKey && format.colorType == kPngRgb;
    if (auto started = sink_.start(picture); !started) return started;
    if (!sink_.wantsPixels()) return {};
    RgbRowSink* rgbRows = picture.opaqueRgb8 ? sink_.rgbRows() : nullptr;
    // Taken after the early return above, so a header-only run never holds one; it lives until run
    // returns, finish included.
    const DecodingSlot slot;
    Status rows = png::deliverRows(reader_, sink_, rgbRows, format, width, height, interlaced);
    if (!rows) return rows;
    return reader_.finish();
  }

 private:
  PngRowReader reader_;
  PixelSink& sink_;
};

}  // namespace

Status decodePng(std::FILE* file, PixelSink& sink) { return PngDecoding(file, sink).run(); }

}  // namespace imaging
