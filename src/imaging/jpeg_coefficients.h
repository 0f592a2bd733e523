#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/jpeg_scan_decoder.h"

namespace imaging::jpeg {

// One component's quantised coefficients: 64 per block in natural order, blocks row by row.
struct CoefficientPlane {
  std::uint32_t widthInBlocks = 0;
  std::uint32_t heightInBlocks = 0;
  std::unique_ptr<std::int16_t[]> blocks;  // widthInBlocks x heightInBlocks x 64

  std::size_t size() const { return std::size_t{widthInBlocks} * heightInBlocks * 64; }
};

struct BaselineCoefficients {
  ScanResult result;
  std::vector<CoefficientPlane> planes;  // as far as decoded
};

// Every block of the JPEG file at the stream's position, through the own baseline decoder alone
// (libjpeg reads the header): what the decoder hands on, for holding it against libjpeg's
// jpeg_read_coefficients. Nothing when the file is one the decoder leaves to libjpeg, or its
// header fails.
std::optional<BaselineCoefficients> decodeBaselineCoefficients(std::FILE* file);

}  // namespace imaging::jpeg
