#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"

namespace imaging {

// One pixel as 16-bit red, green, blue and alpha, colour already multiplied by alpha
// (an 8-bit channel v widens to v * 257).
struct Rgba16 {
  std::uint16_t r, g, b, a;
};

struct ImageHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // An interlaced (Adam7) PNG: the decoder holds every wanted pixel until the last pass, so a
  // sink that wants many rows and columns costs their whole area in memory.
  bool interlaced = false;
  // A JPEG: the decoder holds the picture as 8 x 8 blocks of DCT coefficients and can hand a
  // sink the picture's block means instead of pixels (PixelSink::blockMeans).
  bool blockCoded = false;
  // A sequential PNG of opaque 8-bit RGB: the decoder can hand a sink its rows as stored
  // instead of pixels (PixelSink::rgbRows).
  bool opaqueRgb8 = false;
};

// Receives every row of an opaque 8-bit RGB picture as the file stores it: three bytes per
// pixel, the whole width, which a sink that reads every pixel takes cheaper than Rgba16.
class RgbRowSink {
 public:
  virtual ~RgbRowSink() = default;

  // Each row of the picture once, top to bottom.
  virtual void putRgbRow(std::uint32_t y, std::span<const std::uint8_t> rgb) = 0;
};

// Receives a picture reduced by a whole factor in each axis, computed from its DCT coefficients
// without decoding its pixels: each sample is the mean of a `reduction` x `reduction` square of
// the picture, so the reduced picture is ceil(W / reduction) x ceil(H / reduction) samples. A
// square at the right or bottom edge reaches past the picture into its last block's padding.
class BlockMeanSink {
 public:
  virtual ~BlockMeanSink() = default;

  // 2, 4 or 8 (a block then gives 4 x 4, 2 x 2 or 1 sample).
  virtual std::uint32_t reduction() const = 0;

  // Each row of the reduced picture once, top to bottom.
  virtual void putMeanRow(std::uint32_t y, std::span<const Rgba16> means) = 0;
};

// Where a decoder delivers pixels. Decoders stream: they never hold the whole picture, read
// the file to its end (unless the sink wants no pixels), and hand over only the rows and columns
// the sink asks for.
class PixelSink {
 public:
  virtual ~PixelSink() = default;

  // Called once, right after the header; an error stops the decoding.
  virtual Status start(ImageHeader header) = 0;

  // Whether the decoding goes on past the header; asked once, right after start. A sink that
  // wants only the header (its size) ends the decoding there, as a decoding that went well.
  virtual bool wantsPixels() const { return true; }

  // Whether source row y is wanted.
  virtual bool wantsRow(std::uint32_t y) const = 0;

  // The source columns wanted from every wanted row, in output order (entries may repeat).
  virtual std::span<const std::uint32_t> columns() const = 0;

  // The wanted row y: one pixel per entry of columns(), in the same order. Called at most once
  // per row, rows in any order.
  virtual void putRow(std::uint32_t y, std::span<const Rgba16> pixels) = 0;

  // Whether the pixels are no longer wanted. Decoders ask before each row or iMCU row they
  // decode (and while a multi-scan JPEG's scans are read) and then fail with
  // decodingCancelled(), so a decoding stops within a row of being called off.
  virtual bool cancelled() const { return false; }

  // The sink for the block means, when the header offered them (ImageHeader::blockCoded) and
  // the sink wants them beside its pixels; asked once, right after start.
  virtual BlockMeanSink* blockMeans() { return nullptr; }

  // The sink for the stored rows, when the header offered them (ImageHeader::opaqueRgb8) and
  // the sink wants them beside its pixels; asked once, right after start.
  virtual RgbRowSink* rgbRows() { return nullptr; }
};

}  // namespace imaging
