#include "imaging/block_means.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace imaging::jpeg {
namespace {

using Samples = std::array<std::array<double, 8>, 8>;  // [y][x], level shifted

// The block's coefficients by the forward DCT of the JPEG standard, in natural order, rounded
// as a quantisation by 1 would round them.
std::array<std::int16_t, 64> forwardDct(const Samples& f) {
  std::array<std::int16_t, 64> coefficients{};
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      double sum = 0;
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          sum += f[y][x] * std::cos((2 * x + 1) * u * std::numbers::pi / 16) *
                 std::cos((2 * y + 1) * v * std::numbers::pi / 16);
        }
      }
      const double cu = u == 0 ? 1 / std::numbers::sqrt2 : 1;
      const double cv = v == 0 ? 1 / std::numbers::sqrt2 : 1;
      coefficients[8 * v + u] = static_cast<std::int16_t>(std::lround(cu * cv * sum / 4));
    }
  }
  return coefficients;
}

// Every reduction's means against the means of the samples themselves, over smooth, striped and
// random blocks: only the coefficients' rounding stands between them.
TEST(BlockMeans, AreTheMeansOfEachSquare) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> value(-128, 127);
  std::vector<Samples> blocks;
  for (int kind = 0; kind < 60; ++kind) {
    Samples f{};
    const double a = value(random), b = value(random) / 8, c = value(random) / 8;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        switch (kind % 3) {
          case 0:  // smooth
            f[y][x] = std::clamp(a + b * x + c * y, -128.0, 127.0);
            break;
          case 1:  // stripes of one pixel
            f[y][x] = (x + kind / 3 * y) % 2 == 0 ? a : -a / 2;
            break;
          default:
            f[y][x] = value(random);
        }
      }
    }
    blocks.push_back(f);
  }
  std::array<std::int16_t, 64> ones;
  ones.fill(1);
  for (const Samples& f : blocks) {
    const auto coefficients = forwardDct(f);
    for (std::uint32_t reduction : {2u, 4u, 8u}) {
      SCOPED_TRACE(reduction);
      const std::uint32_t n = 8 / reduction;
      std::array<std::uint8_t, 16> means{};
      blockMeans(coefficients.data(), ones.data(), reduction, means.data(), n);
      for (std::uint32_t gy = 0; gy < n; ++gy) {
        for (std::uint32_t gx = 0; gx < n; ++gx) {
          double sum = 0;
          for (std::uint32_t y = gy * reduction; y < (gy + 1) * reduction; ++y) {
            for (std::uint32_t x = gx * reduction; x < (gx + 1) * reduction; ++x) sum += f[y][x];
          }
          const double expected = std::clamp(sum / (reduction * reduction) + 128, 0.0, 255.0);
          EXPECT_NEAR(means[gy * n + gx], expected, 1.0) << gx << "," << gy;
        }
      }
    }
  }
}

// The multipliers dequantise each coefficient, and a stride places each row of means.
TEST(BlockMeans, DequantiseAndKeepTheirRows) {
  std::array<std::int16_t, 64> coefficients{};
  std::array<std::int16_t, 64> multipliers;
  multipliers.fill(4);
  coefficients[0] = 40;  // DC 160: every mean 160 / 8 + 128
  std::array<std::uint8_t, 4 * 10> means{};
  blockMeans(coefficients.data(), multipliers.data(), 2, means.data(), 10);
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 10; ++column) {
      EXPECT_EQ(means[row * 10 + column], column < 4 ? 148 : 0) << row << "," << column;
    }
  }
  std::uint8_t dc = 0;
  coefficients[0] = -400;  // far below black: clamped
  blockMeans(coefficients.data(), multipliers.data(), 8, &dc, 1);
  EXPECT_EQ(dc, 0);
}

}  // namespace
}  // namespace imaging::jpeg
