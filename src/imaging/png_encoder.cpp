#include "imaging/png_encoder.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "imaging/image_error.h"
#include "imaging/thumbnail_sampler.h"

namespace imaging {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr int kDeflateLevel = 6;
constexpr std::uint8_t kColorGray = 0;
constexpr std::uint8_t kColorRgb = 2;
constexpr std::uint8_t kColorRgba = 6;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Length, type, data, and the CRC-32 of type and data (ISO/IEC 15948 5.3).
void putChunk(std::vector<std::uint8_t>& out, const char (&type)[5],
              std::span<const std::uint8_t> data) {
  putBigEndian(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  putBigEndian(out, libdeflate_crc32(0, out.data() + typeAt, 4 + data.size()));
}

// Filter type 2 (Up, ISO/IEC 15948 9.2) on every row. Measured on thumbnails of large
// photographs it gives smaller files than Sub, Average, Paeth or a per-row choice by least
// absolute sum, and the deflate pass (most of the time) is no slower on it than on any other
// filter; Paeth or a per-row choice win only on enlarged small pictures, by about a tenth.
void filterRows(std::span<const std::uint8_t> raw, std::size_t rowBytes, std::uint8_t* out) {
  const std::size_t rows = raw.size() / rowBytes;
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = raw.data() + y * rowBytes;
    *out++ = 2;
    if (y == 0) {
      out = std::copy_n(row, rowBytes, out);
      continue;
    }
    const std::uint8_t* above = row - rowBytes;
    for (std::size_t i = 0; i < rowBytes; ++i)
      out[i] = static_cast<std::uint8_t>(row[i] - above[i]);
    out += rowBytes;
  }
}

Result<std::vector<std::uint8_t>> encodePng(std::span<const std::uint8_t> raw, std::uint32_t width,
                                            std::uint32_t height, std::uint8_t colorType,
                                            std::size_t pixelBytes) {
  const std::size_t rowBytes = std::size_t{width} * pixelBytes;
  std::vector<std::uint8_t> filtered((rowBytes + 1) * height);
  filterRows(raw, rowBytes, filtered.data());

  Compressor compressor(libdeflate_alloc_compressor(kDeflateLevel));
  if (!compressor) return imageFailure("png: out of memory for the compressor");
  std::vector<std::uint8_t> idat(libdeflate_zlib_compress_bound(compressor.get(), filtered.size()));
  idat.resize(libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(),
                                       idat.data(), idat.size()));

  std::vector<std::uint8_t> file;
  file.reserve(kSignature.size() + 3 * 12 + 13 + idat.size());
  file.insert(file.end(), kSignature.begin(), kSignature.end());
  std::vector<std::uint8_t> header;
  putBigEndian(header, width);
  putBigEndian(header, height);
  header.insert(header.end(),
                {8, colorType, 0, 0, 0});  // depth, colour, deflate, filter, no interlace
  putChunk(file, "IHDR", header);
  putChunk(file, "IDAT", idat);
  putChunk(file, "IEND", {});
  return file;
}

}  // namespace

Result<std::vector<std::uint8_t>> encodeThumbnailPng(std::span<const std::uint8_t> canvas) {
  constexpr std::size_t kPixels = std::size_t{kThumbnailSize} * kThumbnailSize;
  bool opaque = true;
  for (std::size_t i = 0; i < kPixels && opaque; ++i) opaque = canvas[4 * i + 3] == 255;
  if (opaque) {
    std::vector<std::uint8_t> rgb(kPixels * 3);
    for (std::size_t i = 0; i < kPixels; ++i) {
      std::copy_n(canvas.data() + 4 * i, 3, rgb.data() + 3 * i);
    }
    return encodePng(rgb, kThumbnailSize, kThumbnailSize, kColorRgb, 3);
  }
  // Un-premultiply: c' = floor(floor(c * 65535 / a) / 256), the inverse of the 16-bit
  // premultiplication narrowed to 8 bits.
  std::vector<std::uint8_t> rgba(canvas.begin(), canvas.begin() + kPixels * 4);
  for (std::size_t i = 0; i < kPixels; ++i) {
    std::uint8_t* p = rgba.data() + 4 * i;
    const std::uint32_t a = p[3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) {
      p[c] = a == 0 ? 0 : static_cast<std::uint8_t>(p[c] * 65535u / a / 256u);
    }
  }
  return encodePng(rgba, kThumbnailSize, kThumbnailSize, kColorRgba, 4);
}

Result<std::vector<std::uint8_t>> encodeGrayPng(std::span<const std::uint8_t> gray,
                                                std::uint32_t width, std::uint32_t height) {
  // PNG has no empty pictures (ISO/IEC 15948 11.2.2).
  if (width == 0 || height == 0) {
    return imageFailure("png: cannot encode an empty picture of " + std::to_string(width) + "x" +
                        std::to_string(height) + " pixels");
  }
  return encodePng(gray, width, height, kColorGray, 1);
}

}  // namespace imaging
