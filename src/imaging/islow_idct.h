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

// The limits for one component's multiplier table: its quantisation values as 16-bit signed
// numbers (as libjpeg-turbo's SIMD builds keep them).
DequantisationLimits dequantisationLimits(std::span<const std::int16_t, 64> multipliers);

// One block's coefficients with what the direct path needs to know about them.
struct IslowBlock {
  const std::int16_t* coefficients;  // 64, natural order
  const std::int16_t* multipliers;   // the component's quantisation values, natural order
  const DequantisationLimits* limits;
};

// Computes the wanted samples of one block straight from its coefficients, exactly as
// libjpeg-turbo's integer inverse DCT (jpeg_idct_islow, and its SSE2, AVX2 and NEON forms) would
// store them, and writes them to rows[r][column + c]; samples of a wanted row outside the wanted
// columns may be written too. Gives false when the block leaves the range in which all those
// forms agree (only corrupt data does; they differ there in 16-bit wrap-around and saturation):
// what was written is then no promise and the caller computes the block with
// islowReferenceSamples.
bool islowWantedSamples(const IslowBlock& block, WantedSamples wanted, std::uint8_t* const* rows,
                        unsigned column);

// islowWantedSamples as the fastest kernel this machine runs it, for a caller that calls it per
// block and keeps the pointer.
using IslowSamples = bool (*)(const IslowBlock& block, WantedSamples wanted,
                              std::uint8_t* const* rows, unsigned column);
IslowSamples islowWantedSamplesKernel();

// The wanted samples of any block as the portable C form of libjpeg-turbo's integer inverse DCT
// computes them: 64-bit sums, pass-1 results kept in 32 bits, each result wrapped to 10 bits
// and clamped by its 1024-entry range-limit table. Only blocks islowWantedSamples refuses come
// here; in its range every form agrees with this one.
void islowReferenceSamples(const IslowBlock& block, WantedSamples wanted, std::uint8_t* const* rows,
                           unsigned column);

}  // namespace imaging::jpeg
