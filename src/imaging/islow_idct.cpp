/*
 * Computes selected samples of an 8 x 8 block from its quantised coefficients with a two-pass
 * integer inverse DCT. Set bits in the wanted rows and columns choose the samples, and only those
 * rows and columns are worked out. The kernel is picked once per process from those the machine
 * supports, and later calls go straight to it. The scalar kernel returns false as soon as a value
 * leaves its allowed range, whereas the reference routine takes any coefficients, using 64-bit
 * sums and libjpeg's wrapping.
 */
#include "imaging/islow_idct.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <vector>

#include "imaging/islow_kernels.h"

namespace imaging::jpeg {

// The division rounds down, so a coefficient no larger in magnitude than its limit has a product
// within kMaxDequantised. Kernels can therefore check the range before multiplying.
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

// After a false return some wanted samples may already be written, so the output is complete only
// on true. Only rows[y] of wanted rows is touched, at column + x.
bool wantedSamplesScalar(const IslowBlock& block, WantedSamples wanted, std::uint8_t* const* rows,
                         unsigned column) {
  // Most coefficients of a block are zero: pass 1 visits only the others.
  const std::int16_t* coefficients = block.coefficients;
  const std::int16_t* multipliers = block.multipliers;
  const DequantisationLimits& limits = *block.limits;
  std::uint64_t present = 0;
  for (unsigned i = 0; i < 64; ++i) present |= std::uint64_t{coefficients[i] != 0} << i;
  // Left uninitialised: only the first `count` entries of both arrays are filled and read.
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
    // The index splits into column and vertical frequency: coefficient 19 adds to column 3 with
    // weight kWeights[y][2].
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

// The fastest first (bench/islow_idct_bench.cpp).
std::vector<Kernel> detectKernels() {
  std::vector<Kernel> kernels;
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) kernels.push_back({"avx2", &wantedSamplesAvx2});
#endif
#if defined(__aarch64__)
  kernels.push_back({"neon", &wantedSamplesNeon});
#endif
  // Present on every platform and last, so the list is never empty and front() is valid.
  kernels.push_back({"scalar", &wantedSamplesScalar});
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

IslowSamples islowWantedSamplesKernel() { return islow::chosenKernel().run; }

void islowReferenceSamples(const IslowBlock& block, WantedSamples wanted, std::uint8_t* const* rows,
                           unsigned column) {
  std::array<std::int64_t, 64> dequantised;
  for (std::size_t i = 0; i < 64; ++i) {
    // Two 16-bit factors give at most 2^30 in magnitude, so the 32-bit product cannot overflow.
    dequantised[i] = std::int32_t{block.coefficients[i]} * std::int32_t{block.multipliers[i]};
  }
  for (unsigned rowBits = wanted.rows; rowBits != 0; rowBits &= rowBits - 1) {
    int y = std::countr_zero(rowBits);
    std::array<std::int64_t, 8> pass1{};
    for (int j = 0; j < 8; ++j) {
      std::int64_t sum = 0;
      for (int k = 0; k < 8; ++k) sum += islow::kWeights[y][k] * dequantised[8 * k + j];
      // libjpeg keeps pass 1 in an int workspace.
      pass1[j] =
          static_cast<std::int32_t>((sum + (1 << (islow::kPass1Shift - 1))) >> islow::kPass1Shift);
    }
    for (unsigned columnBits = wanted.columns; columnBits != 0; columnBits &= columnBits - 1) {
      int x = std::countr_zero(columnBits);
      std::int64_t sum = 0;
      for (int j = 0; j < 8; ++j) sum += islow::kWeights[x][j] * pass1[j];
      // The range-limit table reads the result's low 10 bits as a signed number.
      auto value =
          static_cast<int>(((sum + (1 << (islow::kPass2Shift - 1))) >> islow::kPass2Shift) & 1023);
      // A result of 600 becomes -424 and ends as sample 0, not 255; -1 is masked to 1023 and comes
      // back as -1.
      if (value >= 512) value -= 1024;
      rows[y][column + x] = static_cast<std::uint8_t>(std::clamp(value + 128, 0, 255));
    }
  }
}

}  // namespace imaging::jpeg
