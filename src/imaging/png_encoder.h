#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"

struct libdeflate_compressor;

namespace imaging {

// PNG files holding only the signature, IHDR, one IDAT and IEND: 8-bit, not interlaced, the
// image data one zlib stream made by libdeflate at its level 6. Of the level 6 settings at
// hand it is the quickest at today's sizes: zlib's level 6 takes two to four times as long
// with its default or filtered strategy, and its run-length and Huffman-only strategies, while
// quicker, make photographs' files a tenth larger on average and up to half on some.
//
// The encoder keeps its deflate state and scratch buffers from one picture to the next, so a
// warm process encodes without allocating. One object serves one thread at a time; the span a
// call returns stays valid until the same object encodes again.
class PngEncoder {
 public:
  PngEncoder();
  ~PngEncoder();
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;

  // The 400 x 400 thumbnail from its premultiplied RGBA canvas: truecolour (type 2) when every
  // pixel is opaque, else truecolour with straight alpha (type 6).
  Result<std::span<const std::uint8_t>> encodeThumbnail(std::span<const std::uint8_t> canvas);

  // An 8-bit gray picture (type 0), one byte per pixel, row-major.
  Result<std::span<const std::uint8_t>> encodeGray(std::span<const std::uint8_t> gray,
                                                   std::uint32_t width, std::uint32_t height);

 private:
  struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const;
  };

  Result<std::span<const std::uint8_t>> encode(std::span<const std::uint8_t> raw,
                                               std::uint32_t width, std::uint32_t height,
                                               std::uint8_t colorType, std::size_t pixelBytes);
  void writeFile(std::span<const std::uint8_t> filtered, std::uint32_t width, std::uint32_t height,
                 std::uint8_t colorType, std::vector<std::uint8_t>& file);

  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor_;
  std::vector<std::uint8_t> pixels_;    // the canvas as stored: RGB, or straight RGBA
  std::vector<std::uint8_t> filtered_;  // the rows with their filter bytes
  std::vector<std::uint8_t> file_;
};

// The same files as owned copies, made by an encoder kept for the calling thread's life.
Result<std::vector<std::uint8_t>> encodeThumbnailPng(std::span<const std::uint8_t> canvas);
Result<std::vector<std::uint8_t>> encodeGrayPng(std::span<const std::uint8_t> gray,
                                                std::uint32_t width, std::uint32_t height);

}  // namespace imaging
