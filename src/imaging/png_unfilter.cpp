#include "imaging/png_unfilter.h"

#include <cstdlib>

namespace imaging {

namespace {

std::uint8_t paethPredictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

}  // namespace

void unfilterPngRowScalar(PngFilter filter, std::span<std::uint8_t> row, const std::uint8_t* prior,
                          std::size_t bpp) {
  std::uint8_t* x = row.data();
  const std::size_t n = row.size();
  switch (filter) {
    case PngFilter::None:
      return;
    case PngFilter::Sub:
      for (std::size_t i = bpp; i < n; ++i) x[i] = static_cast<std::uint8_t>(x[i] + x[i - bpp]);
      return;
    case PngFilter::Up:
      for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<std::uint8_t>(x[i] + prior[i]);
      return;
    case PngFilter::Average:
      for (std::size_t i = 0; i < n; ++i) {
        const unsigned left = i >= bpp ? x[i - bpp] : 0u;
        x[i] = static_cast<std::uint8_t>(x[i] + ((left + prior[i]) >> 1));
      }
      return;
    case PngFilter::Paeth:
      for (std::size_t i = 0; i < n; ++i) {
        const int left = i >= bpp ? x[i - bpp] : 0;
        const int upperLeft = i >= bpp ? prior[i - bpp] : 0;
        x[i] = static_cast<std::uint8_t>(x[i] + paethPredictor(left, prior[i], upperLeft));
      }
      return;
  }
}

void unfilterPngRow(PngFilter filter, std::span<std::uint8_t> row, const std::uint8_t* prior,
                    std::size_t bpp) {
  unfilterPngRowScalar(filter, row, prior, bpp);
}

}  // namespace imaging
