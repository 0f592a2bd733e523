// The Paeth filter undone with SSE4.1 (chosen at run time).
#if defined(__x86_64__)

#include <immintrin.h>

#include "imaging/png_unfilter_kernels.h"

namespace imaging::png_kernels {
namespace {

#define PIPELINE_SSE41 __attribute__((target("sse4.1")))

template <std::size_t kBpp>
PIPELINE_SSE41 inline __m128i loadPixel(const std::uint8_t* p, std::size_t left) {
  return _mm_cvtsi32_si128(static_cast<int>(loadPixelBytes<kBpp>(p, left)));
}

template <std::size_t kBpp>
PIPELINE_SSE41 inline void storePixel(std::uint8_t* p, __m128i pixel, std::size_t left) {
  storePixelBytes<kBpp>(p, static_cast<std::uint32_t>(_mm_cvtsi128_si32(pixel)), left);
}

// In 16-bit lanes: p = a + b - c, and |p - a| = |b - c|, |p - b| = |a - c|,
// |p - c| = |(b - c) + (a - c)|; a unless another is nearer, then b unless c is nearer.
template <std::size_t kBpp>
PIPELINE_SSE41 void paeth(std::uint8_t* x, const std::uint8_t* prior, std::size_t n) {
  if (n == 0) return;
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero;
  __m128i c = zero;
  __m128i next = loadPixel<kBpp>(x, n);
  for (std::size_t i = 0; i < n; i += kBpp) {
    const __m128i filtered = next;
    if (i + kBpp < n) next = loadPixel<kBpp>(x + i + kBpp, n - i - kBpp);
    const __m128i b = _mm_unpacklo_epi8(loadPixel<kBpp>(prior + i, n - i), zero);
    const __m128i bc = _mm_sub_epi16(b, c);
    const __m128i ac = _mm_sub_epi16(a, c);
    const __m128i pa = _mm_abs_epi16(bc);
    const __m128i pb = _mm_abs_epi16(ac);
    const __m128i pc = _mm_abs_epi16(_mm_add_epi16(bc, ac));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i bOrC = _mm_blendv_epi8(b, c, _mm_cmpgt_epi16(pb, pc));
    const __m128i predictor = _mm_blendv_epi8(a, bOrC, notA);
    const __m128i value = _mm_add_epi8(filtered, _mm_packus_epi16(predictor, zero));
    storePixel<kBpp>(x + i, value, n - i);
    a = _mm_unpacklo_epi8(value, zero);
    c = b;
  }
}

}  // namespace

void paethSse41(std::uint8_t* x, const std::uint8_t* prior, std::size_t n, std::size_t bpp) {
  bpp == 3 ? paeth<3>(x, prior, n) : paeth<4>(x, prior, n);
}

}  // namespace imaging::png_kernels

#endif
