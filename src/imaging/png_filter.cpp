#include "imaging/png_filter.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace imaging {
namespace {

enum FilterType : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// The predictors read only unfiltered bytes (a left, b above, c above left), so every loop
// below is free of carried dependencies and the compiler vectorises it; 16-bit arithmetic
// keeps eight or more lanes to a vector. The first pixel of a row has a = c = 0
// (ISO/IEC 15948 9.2).
std::uint8_t paethPredictor(std::int16_t a, std::int16_t b, std::int16_t c) {
  const auto toB = static_cast<std::int16_t>(b - c);  // p - a, with p = a + b - c
  const auto toA = static_cast<std::int16_t>(a - c);  // p - b
  const auto pa = static_cast<std::int16_t>(toB < 0 ? -toB : toB);
  const auto pb = static_cast<std::int16_t>(toA < 0 ? -toA : toA);
  const auto sum = static_cast<std::int16_t>(toB + toA);  // p - c
  const auto pc = static_cast<std::int16_t>(sum < 0 ? -sum : sum);
  // a if it is nearest, else b if nearer than c, else c; ties in that order.
  const std::int16_t bOrC = pb <= pc ? b : c;
  const std::int16_t nearerOfBc = pb <= pc ? pb : pc;
  return static_cast<std::uint8_t>(pa <= nearerOfBc ? a : bOrC);
}

void filterSub(const std::uint8_t* row, std::size_t n, std::size_t bpp, std::uint8_t* out) {
  std::copy_n(row, bpp, out);
  for (std::size_t i = bpp; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
}

void filterUp(const std::uint8_t* row, const std::uint8_t* above, std::size_t n,
              std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - above[i]);
}

void filterAverage(const std::uint8_t* row, const std::uint8_t* above, std::size_t n,
                   std::size_t bpp, std::uint8_t* out) {
  for (std::size_t i = 0; i < bpp; ++i) out[i] = static_cast<std::uint8_t>(row[i] - above[i] / 2);
  for (std::size_t i = bpp; i < n; ++i) {
    const auto sum = static_cast<std::uint16_t>(row[i - bpp] + above[i]);
    out[i] = static_cast<std::uint8_t>(row[i] - (sum >> 1));
  }
}

void filterPaeth(const std::uint8_t* row, const std::uint8_t* above, std::size_t n, std::size_t bpp,
                 std::uint8_t* out) {
  for (std::size_t i = 0; i < bpp; ++i) {
    out[i] = static_cast<std::uint8_t>(row[i] - paethPredictor(0, above[i], 0));
  }
  for (std::size_t i = bpp; i < n; ++i) {
    out[i] =
        static_cast<std::uint8_t>(row[i] - paethPredictor(row[i - bpp], above[i], above[i - bpp]));
  }
}

// Sum of |v| over the bytes read as two's complement, so that small residuals of either sign
// count as small. Summed in 32 bits (vectorised) over spans that cannot overflow them.
std::uint64_t magnitudeSum(const std::uint8_t* bytes, std::size_t n) {
  constexpr std::size_t kSpan = std::size_t{1} << 24;  // 128 * 2^24 < 2^32
  std::uint64_t total = 0;
  for (std::size_t start = 0; start < n; start += kSpan) {
    std::uint32_t sum = 0;
    const std::size_t end = std::min(n, start + kSpan);
    for (std::size_t i = start; i < end; ++i) {
      const auto v = static_cast<std::int8_t>(bytes[i]);
      sum += static_cast<std::uint32_t>(v < 0 ? -v : v);
    }
    total += sum;
  }
  return total;
}

}  // namespace

void PngRowFilter::adaptive(std::span<const std::uint8_t> raw, std::size_t rowBytes,
                            std::size_t pixelBytes, std::span<std::uint8_t> out) {
  zeros_.assign(rowBytes, 0);
  candidates_.resize(4 * rowBytes);
  std::uint8_t* const sub = candidates_.data();
  std::uint8_t* const up = sub + rowBytes;
  std::uint8_t* const average = up + rowBytes;
  std::uint8_t* const paeth = average + rowBytes;

  const std::size_t rows = raw.size() / rowBytes;
  std::uint8_t* dest = out.data();
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = raw.data() + y * rowBytes;
    const std::uint8_t* above = y == 0 ? zeros_.data() : row - rowBytes;
    filterSub(row, rowBytes, pixelBytes, sub);
    filterUp(row, above, rowBytes, up);
    filterAverage(row, above, rowBytes, pixelBytes, average);
    filterPaeth(row, above, rowBytes, pixelBytes, paeth);

    const std::array<const std::uint8_t*, 5> filtered = {row, sub, up, average, paeth};
    // Scores in fifths: Up's sum counts 4/5, every other sum in full; ties keep the lower type.
    std::uint8_t best = kNone;
    std::uint64_t bestScore = 5 * magnitudeSum(row, rowBytes);
    for (std::uint8_t type : {kSub, kUp, kAverage, kPaeth}) {
      const std::uint64_t score = (type == kUp ? 4 : 5) * magnitudeSum(filtered[type], rowBytes);
      if (score < bestScore) {
        bestScore = score;
        best = type;
      }
    }
    *dest++ = best;
    dest = std::copy_n(filtered[best], rowBytes, dest);
  }
}

void PngRowFilter::up(std::span<const std::uint8_t> raw, std::size_t rowBytes,
                      std::span<std::uint8_t> out) {
  zeros_.assign(rowBytes, 0);
  const std::size_t rows = raw.size() / rowBytes;
  std::uint8_t* dest = out.data();
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = raw.data() + y * rowBytes;
    *dest++ = kUp;
    filterUp(row, y == 0 ? zeros_.data() : row - rowBytes, rowBytes, dest);
    dest += rowBytes;
  }
}

}  // namespace imaging
