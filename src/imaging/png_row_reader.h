#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "imaging/png_chunk_reader.h"

namespace imaging {

class PngImageData;

// Colour types (ISO/IEC 15948 11.2.2).
enum PngColorType : int {
  kPngGray = 0,
  kPngRgb = 2,
  kPngPalette = 3,
  kPngGrayAlpha = 4,
  kPngRgbAlpha = 6
};

// What the chunks before the image data say about the picture.
struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 0;
  int colorType = 0;
  bool interlaced = false;
  bool haveIhdr = false;
  bool havePlte = false;
  bool haveTrns = false;
  int paletteSize = 0;
  std::array<std::uint8_t, 768> palette{};
  int alphaCount = 0;
  std::array<std::uint8_t, 256> alpha{};
  std::array<std::uint32_t, 3> key{};
};

// Reads a PNG's stored rows, unfiltered, in the order the file stores them (pass by pass when
// interlaced), as libpng's sequential reader reads them with the settings the function always
// had: every chunk's CRC checked (a bad one fails the picture, ancillary chunks included), IHDR,
// PLTE and tRNS taken, every other ancillary chunk skipped, an unknown critical chunk before the
// image data refused, and what libpng only warns about (a misplaced or malformed tRNS, a PLTE
// in a gray picture, a second tRNS) skipped as there. Its failures are libpng's in libpng's
// words, except that the image data's zlib stream is inflated to its end (PngImageData).
class PngRowReader {
 public:
  explicit PngRowReader(std::FILE* file);
  ~PngRowReader();
  PngRowReader(const PngRowReader&) = delete;
  PngRowReader& operator=(const PngRowReader&) = delete;

  // Reads the signature and the chunks through the first IDAT chunk's header.
  Result<PngHeader> readHeader();

  // Bytes of a stored row `width` pixels wide, without its filter byte.
  std::size_t rowBytes(std::uint32_t width) const;

  // Starts a pass (or the whole picture) of rows `width` pixels wide.
  void startPass(std::uint32_t width);

  // The pass's next row, unfiltered; valid until the next call.
  Result<std::span<const std::uint8_t>> nextRow();

  // After the last row: the rest of the zlib stream and the chunks through IEND, each one's CRC
  // checked and none of them used (as libpng reads them when given no info struct to fill).
  Status finish();

 private:
  PngChunkReader chunks_;
  PngHeader header_;
  std::size_t bitsPerPixel_ = 0;
  std::unique_ptr<PngImageData> data_;
  std::size_t rowBytes_ = 0;
  std::vector<std::uint8_t> row_;    // filter byte and the row being read
  std::vector<std::uint8_t> prior_;  // filter byte and the row read before it
};

}  // namespace imaging
