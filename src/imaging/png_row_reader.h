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

  // Starts a pass (or the whole picture) of `rows` rows `width` pixels wide.
  void startPass(std::uint32_t width, std::uint32_t rows);

  // The pass's next row, unfiltered; valid until the next call. At most the pass's rows.
  Result<std::span<const std::uint8_t>> nextRow();

  // After the last row: the rest of the zlib stream and the chunks through IEND, each one's CRC
  // checked and none of them used (as libpng reads them when given no info struct to fill).
  Status finish();

 private:
  PngChunkReader chunks_;
  PngHeader header_;
  std::size_t bitsPerPixel_ = 0;
  std::unique_ptr<PngImageData> data_;
  // The pass's rows are inflated into the window as many at a time as it holds (ISA-L inflates
  // straight into a buffer that large, where a row at a time would go through its own buffer
  // and copy 32 KiB of history each time), and unfiltered there.
  std::size_t stride_ = 0;      // a stored row with its filter byte
  std::uint64_t passLeft_ = 0;  // bytes of the pass not yet inflated
  std::vector<std::uint8_t> window_;
  std::size_t begin_ = 0;                // the next row's filter byte in the window
  std::size_t end_ = 0;                  // the end of what the window holds inflated
  const std::uint8_t* prior_ = nullptr;  // the row read before, unfiltered
  // Where filling the window failed: the rows inflated before the fault are read first, so a
  // fault in an earlier row (a bad filter type) fails the picture first, as through libpng; the
  // next row after them, any pass's, or the end then fails with it.
  Status fault_;
  std::vector<std::uint8_t> saved_;  // that row, when the window moves on (zeros at a pass's start)
};

}  // namespace imaging
