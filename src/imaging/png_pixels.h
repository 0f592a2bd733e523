#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "imaging/pixel_sink.h"
#include "imaging/png_row_reader.h"

// How the bytes of an unfiltered PNG row read as premultiplied 16-bit pixels, and where Adam7's
// passes lie: the rules of the format, which the decoder follows and the tests' libpng decoding
// applies to libpng's rows, so that the two are compared on what they read.
namespace imaging::png {

// How to read pixel x of a PNG row as premultiplied 16-bit RGBA.
struct PixelFormat {
  int bitDepth = 8;
  int colorType = 0;
  bool hasKey = false;  // tRNS for gray or truecolour: one sample value that means transparent
  std::array<std::uint32_t, 3> key{};
  std::array<Rgba16, 256> palette{};
};

inline std::uint32_t sampleAt(const std::uint8_t* row, std::size_t index, int depth) {
  if (depth == 16) return std::uint32_t{row[2 * index]} << 8 | row[2 * index + 1];
  if (depth == 8) return row[index];
  const std::size_t bit = index * static_cast<std::size_t>(depth);
  const unsigned shift = 8u - static_cast<unsigned>(depth) - static_cast<unsigned>(bit & 7);
  return (row[bit >> 3] >> shift) & ((1u << depth) - 1);
}

// Scales a sample to 16 bits by the PNG rule (ISO/IEC 15948 13.12): v * 65535 / (2^depth - 1),
// which for 8-bit samples is v * 257.
inline std::uint16_t widen(std::uint32_t v, int depth) {
  return static_cast<std::uint16_t>(v * (65535u / ((1u << depth) - 1)));
}

inline std::uint16_t premultiply(std::uint32_t c, std::uint32_t a) {
  return static_cast<std::uint16_t>(c * a / 65535u);
}

inline Rgba16 straightToPremultiplied(std::uint32_t r, std::uint32_t g, std::uint32_t b,
                                      std::uint32_t a) {
  return Rgba16{premultiply(r, a), premultiply(g, a), premultiply(b, a),
                static_cast<std::uint16_t>(a)};
}

inline Rgba16 pixelAt(const PixelFormat& format, const std::uint8_t* row, std::size_t x) {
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
inline void convertColumns(const PixelFormat& format, const std::uint8_t* row,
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

inline std::uint32_t passExtent(std::uint32_t extent, std::uint32_t start, std::uint32_t step) {
  return extent > start ? (extent - start + step - 1) / step : 0;
}

}  // namespace imaging::png
