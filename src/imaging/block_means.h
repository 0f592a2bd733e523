#pragma once

#include <cstddef>
#include <cstdint>

namespace imaging::jpeg {

// The means of one 8 x 8 block's n x n equal squares (n = 8 / reduction, reduction 2, 4 or 8),
// straight from its coefficients: the mean of a square is the sum of each coefficient times the
// mean of its cosine basis over that square, and only the low and odd frequencies have a mean
// that is not zero. `coefficients` are the block's 64 quantised coefficients in natural order
// and `multipliers` the component's quantisation values (16-bit signed, natural order). Each mean
// goes to out[row * stride + column] as an 8-bit sample (level shifted by 128, rounded, clamped to
// 0-255). The mean of a whole block (reduction 8) from its DC coefficient alone: the dequantised
// value / 8.
inline std::uint8_t dcMean(std::int16_t dc, std::int16_t multiplier) {
  const int mean = ((dc * multiplier + 4) >> 3) + 128;
  return static_cast<std::uint8_t>(mean < 0 ? 0 : (mean > 255 ? 255 : mean));
}

void blockMeans(const std::int16_t* coefficients, const std::int16_t* multipliers,
                std::uint32_t reduction, std::uint8_t* out, std::size_t stride);

}  // namespace imaging::jpeg
