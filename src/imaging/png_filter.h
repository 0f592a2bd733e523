#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace imaging {

// PNG filtering (ISO/IEC 15948 9.2): writes each row of `raw` to `out` as its filter-type byte
// followed by the filtered bytes, (rowBytes + 1) bytes a row.
class PngRowFilter {
 public:
  // Each row gets the filter whose output has the least sum of magnitudes (bytes read as
  // signed), libpng's heuristic, except that Up keeps the row unless another filter's sum is
  // under 4/5 of Up's. On thumbnails of photographs that gives about 2 % smaller files than Up
  // on every row; without the preference for Up, pictures whose colour channels move together
  // come out up to 5 % larger, as Up lines rows up for the deflate pass's matches.
  void adaptive(std::span<const std::uint8_t> raw, std::size_t rowBytes, std::size_t pixelBytes,
                std::span<std::uint8_t> out);

  // Up (type 2) on every row.
  void up(std::span<const std::uint8_t> raw, std::size_t rowBytes, std::span<std::uint8_t> out);

 private:
  std::vector<std::uint8_t> zeros_;       // the row above the first row
  std::vector<std::uint8_t> candidates_;  // one row filtered as Sub, Up, Average and Paeth
};

}  // namespace imaging
