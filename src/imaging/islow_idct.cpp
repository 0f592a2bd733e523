#include "imaging/islow_idct.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <vector>

#include "imaging/islow_kernels.h"

namespace imaging::jpeg {

DequantisationLimits dequantisationLimits(std::span<const std::int16_t, 64> multipliers) {
  DequantisationLimits limits{};
  for (std::size_t i = 0; i < 64; ++i) {
    int magnitude = std::abs(int{multipliers[i]});
    // A zero multiplier dequantises everything to zero.
    limits[i] = magnitude == 0 ? std::uint16_t{0xffff}
                               : static_cast<std::uint16_t>(islow::kMaxDequantised / magnitude);
  }
  return limits;
}

namespace islow {

bool wantedSamplesScalar(const IslowBlock& block, WantedSamples wanted, std::uint8_t* const* rows,
                         unsigned column) {
  // Most coefficients of a block are zero: pass 1 visits only the others.
  const std::int16_t* coefficients = block.coefficients;
  const std::int16_t* multipliers = block.multipliers;
  const DequantisationLimits& limits = *block.limits;
  std::uint64_t present = 0;
  for (unsigned i = 0; i < 64; ++i) present |= std::uint64_t{coefficients[i] != 0} << i;
  std::array<std::int32_t, 64> dequantised;
  std::array<std::uint8_t, 64> nonZero;
  std::size_t count = 0;
  for (; present != 0; present &= present - 1) {
    int i = std::countr_zero(present);
    int coefficient = coefficients[i];
    if (std::abs(coefficient) > limits[i]) return false;
    dequantised[count] = coefficient * multipliers[i];
    nonZero[count++] = static_cast<std::uint8_t>(i);
  }
  for (unsigned rowBits = wanted.rows; rowBits != 0; rowBits &= rowBits - 1) {
    int y = std::countr_zero(rowBits);
    // Pass 1 (columns) for output row y only: what libjpeg keeps in workspace[8 * y + j].
    std::array<std::int32_t, 8> pass1{};
    for (std::size_t n = 0; n < count; ++n) {
      pass1[nonZero[n] % 8] += kWeights[y][nonZero[n] / 8] * dequantised[n];
    }
    for (std::int32_t& value : pass1) {
      value = (value + (1 << (kPass1Shift - 1))) >> kPass1Shift;
      if (std::abs(value) > kMaxPass1) return false;
    }
    // Pass 2 (the row) for the wanted columns.
    for (unsigned columnBits = wanted.columns; columnBits != 0; columnBits &= columnBits - 1) {
      int x = std::countr_zero(columnBits);
      std::int32_t sum = 0;
      for (int j = 0; j < 8; ++j) sum += kWeights[x][j] * pass1[j];
      int value = (sum + (1 << (kPass2Shift - 1))) >> kPass2Shift;
      if (value < kMinResult || value > kMaxResult) return false;
      rows[y][column + x] = static_cast<std::uint8_t>(std::clamp(value + 128, 0, 255));
    }
  }
  return true;
}

namespace {

// Crossovers measured with bench/islow_idct_bench.cpp against libjpeg-turbo's own SIMD IDCT
// (AMD EPYC, x86_64: the AVX2 kernel takes 15 ns for one wanted row and 40 ns for six, libjpeg's
// AVX2 form 43 ns a block; the scalar kernel 88 ns for one, libjpeg's SSE2 form 49 ns, so on a
// machine without AVX2 every block goes to libjpeg). The NEON kernel does per row what the AVX2
// one does in twice the instructions and libjpeg's NEON form is the AVX2 one's in 128-bit
// registers: four rows, not measured on arm64 hardware.
std::vector<Kernel> detectKernels() {
  std::vector<Kernel> kernels;
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) kernels.push_back({"avx2", &wantedSamplesAvx2, 6});
#endif
#if defined(__aarch64__)
  kernels.push_back({"neon", &wantedSamplesNeon, 4});
#endif
  kernels.push_back({"scalar", &wantedSamplesScalar, 0});
  return kernels;
}

const Kernel& chosenKernel() {
  static const Kernel kernel = availableKernels().front();
  return kernel;
}

}  // namespace

std::span<const Kernel> availableKernels() {
  static const std::vector<Kernel> kernels = detectKernels();
  return kernels;
}

}  // namespace islow

bool islowWantedSamples(const IslowBlock& block, WantedSamples wanted, std::uint8_t* const* rows,
                        unsigned column) {
  return islow::chosenKernel().run(block, wanted, rows, column);
}

// Asked once per block: a table, because without -mpopcnt (baseline x86-64) std::popcount is a
// call into libgcc.
constexpr std::array<std::uint8_t, 256> kRowCounts = [] {
  std::array<std::uint8_t, 256> counts{};
  for (unsigned mask = 0; mask < counts.size(); ++mask) {
    counts[mask] = static_cast<std::uint8_t>(std::popcount(mask));
  }
  return counts;
}();

bool islowDirectPays(WantedSamples wanted) {
  return kRowCounts[wanted.rows] <= islow::chosenKernel().maxRows;
}

}  // namespace imaging::jpeg
