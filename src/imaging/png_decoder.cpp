#include "imaging/png_decoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "imaging/decoding_slot.h"
#include "imaging/image_error.h"
#include "imaging/png_pixels.h"
#include "imaging/png_row_reader.h"

namespace imaging {
namespace {

using png::Adam7Pass;
using png::convertColumns;
using png::kAdam7;
using png::passExtent;
using png::pixelAt;
using png::PixelFormat;
using png::straightToPremultiplied;

// A row buffer then stays below 512 KiB whatever the picture, as with JPEG's 16-bit frame size.
constexpr std::uint32_t kMaxDimension = 65535;

PixelFormat pixelFormat(const PngHeader& header) {
  PixelFormat format;
  format.bitDepth = header.bitDepth;
  format.colorType = header.colorType;
  if (format.colorType == kPngPalette) {
    // Indices past the palette read as opaque black, as libpng's own expansion gives them.
    format.palette.fill(Rgba16{0, 0, 0, 65535});
    for (int i = 0; i < header.paletteSize; ++i) {
      const std::uint32_t a = i < header.alphaCount ? header.alpha[i] * 257u : 65535u;
      const std::uint8_t* rgb = &header.palette[static_cast<std::size_t>(3 * i)];
      format.palette[static_cast<std::size_t>(i)] =
          straightToPremultiplied(rgb[0] * 257u, rgb[1] * 257u, rgb[2] * 257u, a);
    }
  } else if (header.haveTrns) {
    // Decoders mask the unused high bits of the key (ISO/IEC 15948 11.3.2.1).
    const std::uint32_t mask = (1u << format.bitDepth) - 1;
    format.hasKey = true;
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
    width_ = header->width;
    height_ = header->height;
    if (width_ > kMaxDimension || height_ > kMaxDimension) {
      return imageFailure(ErrorKind::BadInput,
                          "png: picture of " + std::to_string(width_) + "x" +
                              std::to_string(height_) + " pixels exceeds the limit of " +
                              std::to_string(kMaxDimension) + " pixels per side");
    }
    const bool interlaced = header->interlaced;
    format_ = pixelFormat(*header);
    ImageHeader picture{width_, height_, interlaced};
    picture.opaqueRgb8 =
        !interlaced && format_.bitDepth == 8 && !format_.hasKey && format_.colorType == kPngRgb;
    if (auto started = sink_.start(picture); !started) return started;
    if (!sink_.wantsPixels()) return {};
    if (picture.opaqueRgb8) rgbRows_ = sink_.rgbRows();
    const DecodingSlot slot;
    columns_ = sink_.columns();
    pixels_.resize(columns_.size());
    Status rows = interlaced ? readAdam7() : readSequential();
    if (!rows) return rows;
    return reader_.finish();
  }

 private:
  Status readSequential() {
    reader_.startPass(width_, height_);
    for (std::uint32_t y = 0; y < height_; ++y) {
      if (sink_.cancelled()) return decodingCancelled();
      Result<std::span<const std::uint8_t>> row = reader_.nextRow();
      if (!row) return std::unexpected(std::move(row.error()));
      if (rgbRows_ != nullptr) rgbRows_->putRgbRow(y, *row);
      if (!sink_.wantsRow(y)) continue;
      convertColumns(format_, row->data(), columns_, pixels_);
      sink_.putRow(y, pixels_);
    }
    return {};
  }

  // Each pass holds a sparse subset of the pixels; the wanted ones are gathered over the passes
  // and the rows handed over once the last pass is in.
  Status readAdam7() {
    std::vector<std::uint32_t> wantedRows;
    std::vector<std::int32_t> slotOfRow(height_, -1);
    for (std::uint32_t y = 0; y < height_; ++y) {
      if (!sink_.wantsRow(y)) continue;
      slotOfRow[y] = static_cast<std::int32_t>(wantedRows.size());
      wantedRows.push_back(y);
    }
    const std::size_t width = columns_.size();
    if (width != 0 &&
        wantedRows.size() > std::numeric_limits<std::size_t>::max() / sizeof(Rgba16) / width) {
      return imageFailure(ErrorKind::BadInput, "png: interlaced picture too large to sample");
    }
    std::vector<Rgba16> gathered(wantedRows.size() * width);
    for (const Adam7Pass& pass : kAdam7) {
      const std::uint32_t passWidth = passExtent(width_, pass.x0, pass.dx);
      const std::uint32_t passHeight = passExtent(height_, pass.y0, pass.dy);
      if (passWidth == 0 || passHeight == 0) continue;  // empty passes are not stored
      reader_.startPass(passWidth, passHeight);
      for (std::uint32_t i = 0; i < passHeight; ++i) {
        if (sink_.cancelled()) return decodingCancelled();
        Result<std::span<const std::uint8_t>> row = reader_.nextRow();
        if (!row) return std::unexpected(std::move(row.error()));
        const std::int32_t slot = slotOfRow[pass.y0 + i * pass.dy];
        if (slot < 0) continue;
        Rgba16* out = gathered.data() + static_cast<std::size_t>(slot) * width;
        for (std::size_t k = 0; k < width; ++k) {
          const std::uint32_t x = columns_[k];
          if (x % pass.dx != pass.x0) continue;
          out[k] = pixelAt(format_, row->data(), (x - pass.x0) / pass.dx);
        }
      }
    }
    for (std::size_t slot = 0; slot < wantedRows.size(); ++slot) {
      sink_.putRow(wantedRows[slot],
                   std::span<const Rgba16>(gathered.data() + slot * width, width));
    }
    return {};
  }

  PngRowReader reader_;
  PixelSink& sink_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  PixelFormat format_;
  RgbRowSink* rgbRows_ = nullptr;
  std::span<const std::uint32_t> columns_;
  std::vector<Rgba16> pixels_;
};

}  // namespace

Status decodePng(std::FILE* file, PixelSink& sink) { return PngDecoding(file, sink).run(); }

}  // namespace imaging
