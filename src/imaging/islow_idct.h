#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace imaging::jpeg {

// The rows and columns of one 8 x 8 block that the picture samples: bit i stands for row or
// column i of the block.
struct WantedSamples {
  std::uint8_t rows = 0;
  std::uint8_t columns = 0;
};

// Per coefficient of a block (natural order), the largest magnitude whose dequantised value the
// direct path takes; see islowMaxDequantised.
using DequantisationLimits = std::array<std::uint16_t, 64>;

// The limits for one component's multiplier table: libjpeg-turbo's ISLOW_MULT_TYPE table
// (jpeg_component_info::dct_table), the quantisation values as 16-bit signed numbers.
DequantisationLimits dequantisationLimits(std::span<const std::int16_t, 64> multipliers);

// One block's coefficients with what the direct path needs to know about them.
struct IslowBlock {
  const std::int16_t* coefficients;  // 64, natural order, as libjpeg hands them to its IDCT
  const std::int16_t* multipliers;   // the component's dct_table
  const DequantisationLimits* limits;
};

// Computes the wanted samples of one block straight from its coefficients, exactly as
// libjpeg-turbo's integer inverse DCT (jpeg_idct_islow, and its SSE2, AVX2 and NEON forms) would
// store them, and writes them to rows[r][column + c]; samples of a wanted row outside the wanted
// columns may be written too. Gives false when the block leaves the range in which all those
// forms agree (only corrupt data does; they differ there in 16-bit wrap-around and saturation):
// what was written is then no promise and the caller runs libjpeg's own IDCT on the block.
bool islowWantedSamples(const IslowBlock& block, WantedSamples wanted, std::uint8_t* const* rows,
                        unsigned column);

// Whether the direct path is faster than libjpeg's whole-block IDCT for a block with these wanted
// samples, on this machine's path (measured with bench/islow_idct_bench.cpp).
bool islowDirectPays(WantedSamples wanted);

}  // namespace imaging::jpeg
