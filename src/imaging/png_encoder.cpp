#include "imaging/png_encoder.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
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
constexpr std::size_t kChunkFraming = 12;  // length, type, CRC
constexpr std::size_t kHeaderBytes = 13;

std::uint8_t* putBigEndian(std::uint8_t* out, std::uint32_t v) {
  *out++ = static_cast<std::uint8_t>(v >> 24);
  *out++ = static_cast<std::uint8_t>(v >> 16);
  *out++ = static_cast<std::uint8_t>(v >> 8);
  *out++ = static_cast<std::uint8_t>(v);
  return out;
}

// Frames the `length` data bytes already at chunk + 8 (ISO/IEC 15948 5.3): length, type, and
// the CRC-32 of type and data after them. Returns the end of the chunk.
std::uint8_t* frameChunk(std::uint8_t* chunk, const char (&type)[5], std::size_t length) {
  putBigEndian(chunk, static_cast<std::uint32_t>(length));
  std::copy_n(type, 4, chunk + 4);
  const std::uint32_t crc = libdeflate_crc32(0, chunk + 4, 4 + length);
  return putBigEndian(chunk + 8 + length, crc);
}

// Filter type 2 (Up, ISO/IEC 15948 9.2) on every row. Measured on thumbnails of photographs
// (bench/png_encoder_bench.cpp), the level 6 pass takes nearly all of the time and no filter
// choice shortens it: a per-row choice by least sum of magnitudes (libpng's heuristic, Up
// favoured) makes files about 2 % smaller but the encodes 5 to 10 % slower, as libdeflate
// finds more matches to weigh in its output; None is a little quicker and a fifth larger.
void filterUp(std::span<const std::uint8_t> raw, std::size_t rowBytes, std::uint8_t* out) {
  const std::size_t rows = raw.size() / rowBytes;
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = raw.data() + y * rowBytes;
    *out++ = 2;
    if (y == 0) {
      out = std::copy_n(row, rowBytes, out);
      continue;
    }
    const std::uint8_t* above = row - rowBytes;
    for (std::size_t i = 0; i < rowBytes; ++i) {
      out[i] = static_cast<std::uint8_t>(row[i] - above[i]);
    }
    out += rowBytes;
  }
}

}  // namespace

void PngEncoder::CompressorDeleter::operator()(libdeflate_compressor* c) const {
  libdeflate_free_compressor(c);
}

PngEncoder::PngEncoder() = default;
PngEncoder::~PngEncoder() = default;

Result<std::span<const std::uint8_t>> PngEncoder::encode(std::span<const std::uint8_t> raw,
                                                         std::uint32_t width, std::uint32_t height,
                                                         std::uint8_t colorType,
                                                         std::size_t pixelBytes) {
  if (!compressor_) {
    compressor_.reset(libdeflate_alloc_compressor(kDeflateLevel));
    if (!compressor_) {
      return imageFailure(ErrorKind::LocalIo, "png: out of memory for the compressor");
    }
  }
  const std::size_t rowBytes = std::size_t{width} * pixelBytes;
  filtered_.resize((rowBytes + 1) * height);
  filterUp(raw, rowBytes, filtered_.data());

  const std::size_t bound = libdeflate_zlib_compress_bound(compressor_.get(), filtered_.size());
  file_.resize(kSignature.size() + 3 * kChunkFraming + kHeaderBytes + bound);
  std::uint8_t* out = std::copy(kSignature.begin(), kSignature.end(), file_.data());

  std::uint8_t* header = putBigEndian(putBigEndian(out + 8, width), height);
  const std::array<std::uint8_t, 5> fields = {8, colorType, 0, 0, 0};  // depth, colour,
  std::copy(fields.begin(), fields.end(), header);  // deflate, filter method 0, no interlace
  out = frameChunk(out, "IHDR", kHeaderBytes);

  // Compressed straight into the IDAT chunk; the bound guarantees it fits.
  const std::size_t compressed = libdeflate_zlib_compress(compressor_.get(), filtered_.data(),
                                                          filtered_.size(), out + 8, bound);
  out = frameChunk(out, "IDAT", compressed);
  out = frameChunk(out, "IEND", 0);
  file_.resize(static_cast<std::size_t>(out - file_.data()));
  return std::span<const std::uint8_t>(file_);
}

Result<std::span<const std::uint8_t>> PngEncoder::encodeThumbnail(
    std::span<const std::uint8_t> canvas) {
  constexpr std::size_t kPixels = std::size_t{kThumbnailSize} * kThumbnailSize;
  bool opaque = true;
  for (std::size_t i = 0; i < kPixels && opaque; ++i) opaque = canvas[4 * i + 3] == 255;
  if (opaque) {
    pixels_.resize(kPixels * 3);
    for (std::size_t i = 0; i < kPixels; ++i) {
      std::copy_n(canvas.data() + 4 * i, 3, pixels_.data() + 3 * i);
    }
    return encode(pixels_, kThumbnailSize, kThumbnailSize, kColorRgb, 3);
  }
  // Un-premultiply: c' = floor(floor(c * 65535 / a) / 256), the inverse of the 16-bit
  // premultiplication narrowed to 8 bits.
  pixels_.assign(canvas.begin(), canvas.begin() + kPixels * 4);
  for (std::size_t i = 0; i < kPixels; ++i) {
    std::uint8_t* p = pixels_.data() + 4 * i;
    const std::uint32_t a = p[3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) {
      p[c] = a == 0 ? 0 : static_cast<std::uint8_t>(p[c] * 65535u / a / 256u);
    }
  }
  return encode(pixels_, kThumbnailSize, kThumbnailSize, kColorRgba, 4);
}

Result<std::span<const std::uint8_t>> PngEncoder::encodeGray(std::span<const std::uint8_t> gray,
                                                             std::uint32_t width,
                                                             std::uint32_t height) {
  // PNG has no empty pictures (ISO/IEC 15948 11.2.2).
  if (width == 0 || height == 0) {
    return imageFailure(ErrorKind::BadInput, "png: cannot encode an empty picture of " +
                                                 std::to_string(width) + "x" +
                                                 std::to_string(height) + " pixels");
  }
  return encode(gray, width, height, kColorGray, 1);
}

namespace {

PngEncoder& threadEncoder() {
  thread_local PngEncoder encoder;
  return encoder;
}

Result<std::vector<std::uint8_t>> ownedCopy(Result<std::span<const std::uint8_t>> file) {
  if (!file) return std::unexpected(file.error());
  return std::vector<std::uint8_t>(file->begin(), file->end());
}

}  // namespace

Result<std::vector<std::uint8_t>> encodeThumbnailPng(std::span<const std::uint8_t> canvas) {
  return ownedCopy(threadEncoder().encodeThumbnail(canvas));
}

Result<std::vector<std::uint8_t>> encodeGrayPng(std::span<const std::uint8_t> gray,
                                                std::uint32_t width, std::uint32_t height) {
  return ownedCopy(threadEncoder().encodeGray(gray, width, height));
}

}  // namespace imaging
