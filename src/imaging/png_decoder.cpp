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
#include "imaging/png_row_reader.h"

namespace imaging {
namespace {

// A row buffer then stays below 512 KiB whatever the picture, as with JPEG's 16-bit frame size.
constexpr std::uint32_t kMaxDimension = 65535;

// How to read pixel x of a row as premultiplied 16-bit RGBA.
struct PixelFormat {
  int bitDepth = 8;
  int colorType = 0;
  bool hasKey = false;  // tRNS for gray or truecolour: one sample value that means transparent
  std::array<std::uint32_t, 3> key{};
  std::array<Rgba16, 256> palette{};
};

std::uint32_t sampleAt(const std::uint8_t* row, std::size_t index, int depth) {
  if (depth == 16) return std::uint32_t{row[2 * index]} << 8 | row[2 * index + 1];
  if (depth == 8) return row[index];
  const std::size_t bit = index * static_cast<std::size_t>(depth);
  const unsigned shift = 8u - static_cast<unsigned>(depth) - static_cast<unsigned>(bit & 7);
  return (row[bit >> 3] >> shift) & ((1u << depth) - 1);
}

// Scales a sample to 16 bits by the PNG rule (ISO/IEC 15948 13.12): v * 65535 / (2^depth - 1),
// which for 8-bit samples is v * 257.
std::uint16_t widen(std::uint32_t v, int depth) {
  return static_cast<std::uint16_t>(v * (65535u / ((1u << depth) - 1)));
}

std::uint16_t premultiply(std::uint32_t c, std::uint32_t a) {
  return static_cast<std::uint16_t>(c * a / 65535u);
}

Rgba16 straightToPremultiplied(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return Rgba16{premultiply(r, a), premultiply(g, a), premultiply(b, a),
                static_cast<std::uint16_t>(a)};
}

Rgba16 pixelAt(const PixelFormat& format, const std::uint8_t* row, std::size_t x) {
  const int depth = format.bitDepth;
  switch (format.colorType) {
    case kPngGray: {
      const std::uint32_t v = sampleAt(row, x, depth);
      if (format.hasKey && v == format.key[0]) return Rgba16{0, 0, 0, 0};
      const std::uint16_t g = widen(v, depth);
      return Rgba16{g, g, g, 65535};
    }
    case kPngRgb: {
      const std::uint32_t r = sampleAt(row, 3 * x, depth);
      const std::uint32_t g = sampleAt(row, 3 * x + 1, depth);
      const std::uint32_t b = sampleAt(row, 3 * x + 2, depth);
      if (format.hasKey && r == format.key[0] && g == format.key[1] && b == format.key[2]) {
        return Rgba16{0, 0, 0, 0};
      }
      return Rgba16{widen(r, depth), widen(g, depth), widen(b, depth), 65535};
    }
    case kPngPalette:
      return format.palette[sampleAt(row, x, depth)];
    case kPngGrayAlpha: {
      const std::uint16_t g = widen(sampleAt(row, 2 * x, depth), depth);
      const std::uint16_t a = widen(sampleAt(row, 2 * x + 1, depth), depth);
      return straightToPremultiplied(g, g, g, a);
    }
    default:  // kPngRgbAlpha
      return straightToPremultiplied(widen(sampleAt(row, 4 * x, depth), depth),
                                     widen(sampleAt(row, 4 * x + 1, depth), depth),
                                     widen(sampleAt(row, 4 * x + 2, depth), depth),
                                     widen(sampleAt(row, 4 * x + 3, depth), depth));
  }
}

// pixelAt for each of `columns`, with loops of their own for the 8-bit truecolour formats of
// photographs, whose per-pixel dispatch would cost as much as the pixels.
void convertColumns(const PixelFormat& format, const std::uint8_t* row,
                    std::span<const std::uint32_t> columns, std::span<Rgba16> out) {
  if (format.bitDepth == 8 && !format.hasKey && format.colorType == kPngRgb) {
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const std::uint8_t* p = row + std::size_t{3} * columns[k];
      out[k] = Rgba16{widen(p[0], 8), widen(p[1], 8), widen(p[2], 8), 65535};
    }
    return;
  }
  if (format.bitDepth == 8 && format.colorType == kPngRgbAlpha) {
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const std::uint8_t* p = row + std::size_t{4} * columns[k];
      out[k] =
          straightToPremultiplied(widen(p[0], 8), widen(p[1], 8), widen(p[2], 8), widen(p[3], 8));
    }
    return;
  }
  for (std::size_t k = 0; k < columns.size(); ++k) out[k] = pixelAt(format, row, columns[k]);
}

// Adam7 (ISO/IEC 15948 8.2): first column and row of each pass, and the steps between them.
struct Adam7Pass {
  std::uint32_t x0, y0, dx, dy;
};
constexpr std::array<Adam7Pass, 7> kAdam7 = {{
    {0, 0, 8, 8},
    {4, 0, 8, 8},
    {0, 4, 4, 8},
    {2, 0, 4, 4},
    {0, 2, 2, 4},
    {1, 0, 2, 2},
    {0, 1, 1, 2},
}};

std::uint32_t passExtent(std::uint32_t extent, std::uint32_t start, std::uint32_t step) {
  return extent > start ? (extent - start + step - 1) / step : 0;
}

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
