#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/pixel_sink.h"

namespace imaging::testing {

// A PNG described by its raw samples, encoded with libpng.
struct PngFixture {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int colorType = 6;  // PNG_COLOR_TYPE_*
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<std::uint16_t> samples;         // row-major, channels interleaved, at bitDepth
  std::vector<std::uint8_t> palette;          // RGB triples, colour type 3
  std::vector<std::uint8_t> paletteAlpha;     // tRNS for colour type 3
  std::vector<std::uint16_t> transparentKey;  // tRNS for colour types 0 (1 value) and 2 (3)
  bool textChunk = false;                     // adds a tEXt chunk before IDAT
};

int channelsOf(int colorType);
std::vector<std::uint8_t> encodeWithLibpng(const PngFixture& fixture);

// The file as stored: IHDR fields, the unfiltered rows (no transforms) and the chunk types.
struct StoredPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int colorType = -1;
  int bitDepth = 0;
  std::vector<std::uint8_t> rows;
  std::vector<std::string> chunks;
};
StoredPng readStoredPng(const std::filesystem::path& path);

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);
// Written as the function writes its files (OutputFile), so the stages may replace it.
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// An 8-bit RGBA picture with straight alpha, as a PNG fixture.
PngFixture rgbaPicture(std::uint32_t width, std::uint32_t height,
                       const std::vector<std::uint8_t>& rgba);

// A sink that keeps every pixel it is given, for decoders under test.
class RecordingSink : public PixelSink {
 public:
  explicit RecordingSink(std::vector<std::uint32_t> columns = {}, bool allColumns = true)
      : columns_(std::move(columns)), allColumns_(allColumns) {}

  Status start(ImageHeader header) override;
  bool wantsRow(std::uint32_t y) const override;
  std::span<const std::uint32_t> columns() const override { return columns_; }
  void putRow(std::uint32_t y, std::span<const Rgba16> pixels) override;

  ImageHeader header;
  std::vector<std::uint32_t> wantedRows;  // empty: every row
  std::vector<std::pair<std::uint32_t, std::vector<Rgba16>>> rows;

 private:
  std::vector<std::uint32_t> columns_;
  bool allColumns_;
};

}  // namespace imaging::testing
