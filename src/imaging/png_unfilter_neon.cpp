// The Paeth filter undone with NEON (baseline on aarch64).
#if defined(__aarch64__)

#include <arm_neon.h>

#include "imaging/png_unfilter_kernels.h"

namespace imaging::png_kernels {
namespace {

template <std::size_t kBpp>
inline uint8x8_t loadPixel(const std::uint8_t* p, std::size_t left) {
  return vcreate_u8(loadPixelBytes<kBpp>(p, left));
}

template <std::size_t kBpp>
inline void storePixel(std::uint8_t* p, uint8x8_t pixel, std::size_t left) {
  storePixelBytes<kBpp>(p, vget_lane_u32(vreinterpret_u32_u8(pixel), 0), left);
}

// As the SSE4.1 form: a unless b or c is nearer to a + b - c, then b unless c is nearer, the
// distances in 16-bit lanes.
template <std::size_t kBpp>
void paeth(std::uint8_t* x, const std::uint8_t* prior, std::size_t n) {
  if (n == 0) return;
  uint8x8_t a = vdup_n_u8(0);
  uint8x8_t c = vdup_n_u8(0);
  uint8x8_t next = loadPixel<kBpp>(x, n);
  for (std::size_t i = 0; i < n; i += kBpp) {
    const uint8x8_t filtered = next;
    if (i + kBpp < n) next = loadPixel<kBpp>(x + i + kBpp, n - i - kBpp);
    const uint8x8_t b = loadPixel<kBpp>(prior + i, n - i);
    const uint16x8_t pa = vabdl_u8(b, c);
    const uint16x8_t pb = vabdl_u8(a, c);
    const int16x8_t sum =
        vaddq_s16(vreinterpretq_s16_u16(vsubl_u8(b, c)), vreinterpretq_s16_u16(vsubl_u8(a, c)));
    const uint16x8_t pc = vreinterpretq_u16_s16(vabsq_s16(sum));
    const uint8x8_t useA = vmovn_u16(vandq_u16(vcleq_u16(pa, pb), vcleq_u16(pa, pc)));
    const uint8x8_t useB = vmovn_u16(vcleq_u16(pb, pc));
    a = vadd_u8(filtered, vbsl_u8(useA, a, vbsl_u8(useB, b, c)));
    storePixel<kBpp>(x + i, a, n - i);
    c = b;
  }
}

}  // namespace

void paethNeon(std::uint8_t* x, const std::uint8_t* prior, std::size_t n, std::size_t bpp) {
  bpp == 3 ? paeth<3>(x, prior, n) : paeth<4>(x, prior, n);
}

}  // namespace imaging::png_kernels

#endif
