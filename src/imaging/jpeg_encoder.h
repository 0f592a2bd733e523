#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "imaging/area_scaler.h"

namespace imaging {

// Encodes the rows it is given as a baseline JPEG (JFIF, YCbCr with 4:2:0 chroma, libjpeg's
// standard tables scaled to `quality`) into memory, row by row, so only libjpeg's own buffer of
// a few rows and the compressed bytes are held.
class JpegEncoder final : public RgbRowWriter {
 public:
  explicit JpegEncoder(int quality);
  ~JpegEncoder() override;
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  Status begin(ImageHeader size) override;
  void writeRow(std::span<const std::uint8_t> rgb) override;

  // The JPEG file, once every row is in; libjpeg's error if encoding failed.
  Result<std::string> finish();

 private:
  struct Compressor;
  std::unique_ptr<Compressor> compressor_;
  int quality_;
};

}  // namespace imaging
