#include "imaging/png_unfilter.h"

#include <cstdlib>
#include <vector>

#include "imaging/png_unfilter_kernels.h"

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

namespace {

// Sub and Average at a constant pixel size: the compiler then keeps the bytes of the pixel
// before in registers, twice as fast as the rule's loop (bench: 12,000-byte rows, AMD EPYC),
// and faster than a pixel a step in a vector register, which the chain from pixel to pixel
// holds to the same pace while moving each pixel in and out of the register costs more.
template <std::size_t kBpp>
void subFixed(std::uint8_t* x, std::size_t n) {
  for (std::size_t i = kBpp; i < n; ++i) x[i] = static_cast<std::uint8_t>(x[i] + x[i - kBpp]);
}

template <std::size_t kBpp>
void averageFixed(std::uint8_t* x, const std::uint8_t* prior, std::size_t n) {
  for (std::size_t i = 0; i < kBpp && i < n; ++i) {
    x[i] = static_cast<std::uint8_t>(x[i] + (prior[i] >> 1));
  }
  for (std::size_t i = kBpp; i < n; ++i) {
    x[i] = static_cast<std::uint8_t>(x[i] + ((x[i - kBpp] + prior[i]) >> 1));
  }
}

using PaethKernel = void (*)(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t);

// The filters of 3- and 4-byte pixels, photographs' and their alpha's; the rest, and Up (byte
// by byte independent, which the compiler vectorises), by the rule.
template <PaethKernel kPaeth>
void unfilterFast(PngFilter filter, std::span<std::uint8_t> row, const std::uint8_t* prior,
                  std::size_t bpp) {
  if (bpp != 3 && bpp != 4) return unfilterPngRowScalar(filter, row, prior, bpp);
  switch (filter) {
    case PngFilter::Sub:
      return bpp == 3 ? subFixed<3>(row.data(), row.size()) : subFixed<4>(row.data(), row.size());
    case PngFilter::Average:
      return bpp == 3 ? averageFixed<3>(row.data(), prior, row.size())
                      : averageFixed<4>(row.data(), prior, row.size());
    case PngFilter::Paeth:
      return kPaeth(row.data(), prior, row.size(), bpp);
    default:
      return unfilterPngRowScalar(filter, row, prior, bpp);
  }
}

std::vector<PngUnfilterForm> detectForms() {
  std::vector<PngUnfilterForm> forms;
#if defined(__x86_64__)
  if (__builtin_cpu_supports("sse4.1")) {
    forms.push_back({"sse4.1", &unfilterFast<png_kernels::paethSse41>});
  }
#endif
#if defined(__aarch64__)
  forms.push_back({"neon", &unfilterFast<png_kernels::paethNeon>});
#endif
  forms.push_back({"scalar", &unfilterPngRowScalar});
  return forms;
}

}  // namespace

std::span<const PngUnfilterForm> pngUnfilterForms() {
  static const std::vector<PngUnfilterForm> forms = detectForms();
  return forms;
}

void unfilterPngRow(PngFilter filter, std::span<std::uint8_t> row, const std::uint8_t* prior,
                    std::size_t bpp) {
  static const auto chosen = pngUnfilterForms().front().unfilter;
  chosen(filter, row, prior, bpp);
}

}  // namespace imaging
