#include "imaging/block_means.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace imaging::jpeg {
namespace {

// weights[g][u]: the mean over square g of n (of 8 samples) of the one-dimensional basis of
// frequency u as the inverse DCT scales it, C(u) / 2 cos((2x + 1) u pi / 16), C(0) = 1 / sqrt 2.
template <std::size_t n>
struct SquareWeights {
  std::array<std::array<float, 8>, n> weights{};
  SquareWeights() {
    constexpr std::size_t width = 8 / n;
    for (std::size_t g = 0; g < n; ++g) {
      for (std::size_t u = 0; u < 8; ++u) {
        double sum = 0;
        for (std::size_t x = g * width; x < (g + 1) * width; ++x) {
          sum += std::cos(static_cast<double>((2 * x + 1) * u) * std::numbers::pi / 16);
        }
        const double scale = u == 0 ? std::numbers::sqrt2 / 4 : 0.5;
        weights[g][u] = static_cast<float>(scale * sum / width);
      }
    }
  }
};

std::uint8_t sample(float mean) {
  return static_cast<std::uint8_t>(std::clamp(std::floor(mean + 128.5f), 0.0f, 255.0f));
}

template <std::size_t n>
void squareMeans(const std::int16_t* coefficients, const std::int16_t* multipliers,
                 std::uint8_t* out, std::size_t stride) {
  static const SquareWeights<n> table;
  const auto& w = table.weights;
  // Per frequency row v, the horizontal means of the dequantised row: rows of zeros, most of a
  // photograph's high ones, cost nothing.
  std::array<std::array<float, n>, 8> rows{};
  for (std::size_t v = 0; v < 8; ++v) {
    std::array<float, 8> dequantised{};
    bool any = false;
    for (std::size_t u = 0; u < 8; ++u) {
      const int c = coefficients[8 * v + u];
      any |= c != 0;
      dequantised[u] = static_cast<float>(c * multipliers[8 * v + u]);
    }
    if (!any) continue;
    for (std::size_t g = 0; g < n; ++g) {
      float sum = 0;
      for (std::size_t u = 0; u < 8; ++u) sum += w[g][u] * dequantised[u];
      rows[v][g] = sum;
    }
  }
  for (std::size_t gy = 0; gy < n; ++gy) {
    for (std::size_t gx = 0; gx < n; ++gx) {
      float sum = 0;
      for (std::size_t v = 0; v < 8; ++v) sum += w[gy][v] * rows[v][gx];
      out[gy * stride + gx] = sample(sum);
    }
  }
}

}  // namespace

void blockMeans(const std::int16_t* coefficients, const std::int16_t* multipliers,
                std::uint32_t reduction, std::uint8_t* out, std::size_t stride) {
  switch (reduction) {
    case 8:
      out[0] = dcMean(coefficients[0], multipliers[0]);
      return;
    case 4:
      squareMeans<2>(coefficients, multipliers, out, stride);
      return;
    default:
      squareMeans<4>(coefficients, multipliers, out, stride);
      return;
  }
}

}  // namespace imaging::jpeg
