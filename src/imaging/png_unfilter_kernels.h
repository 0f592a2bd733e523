#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The vector forms of the Paeth filter's undoing for 3- and 4-byte pixels (png_unfilter.cpp
// picks them at run time): one pixel per step in one register, since every pixel depends on the
// one before it; branch-free, where the scalar rule's three-way choice mispredicts on the
// noise of photographs (bench: 12,000-byte rows of noise, AMD EPYC: 41 ms against 176 ms for
// 3,000 rows of 4-byte pixels, 58 against 88 for 3-byte ones). Each gives what
// unfilterPngRowScalar gives.
namespace imaging::png_kernels {

// The bytes of one pixel of kBpp (3 or 4) bytes, `left` bytes from the row's end, for a vector
// form's low lanes. Four bytes are read and written whole while the row goes on past them: the
// byte after a 3-byte pixel is the next pixel's, which the loop has read already when it writes
// this one. The last 3-byte pixel is put together in a register (read back through memory, a
// 3-byte copy would wait for its byte-wise stores).
template <std::size_t kBpp>
inline std::uint32_t loadPixelBytes(const std::uint8_t* p, std::size_t left) {
  std::uint32_t v = 0;
  if (kBpp == 4 || left >= 4) {
    std::memcpy(&v, p, 4);
  } else {
    std::uint16_t low = 0;
    std::memcpy(&low, p, 2);
    v = low | std::uint32_t{p[2]} << 16;
  }
  return v;
}

template <std::size_t kBpp>
inline void storePixelBytes(std::uint8_t* p, std::uint32_t v, std::size_t left) {
  if (kBpp == 4 || left >= 4) {
    std::memcpy(p, &v, 4);
  } else {
    std::memcpy(p, &v, 3);
  }
}

// x: the row (n bytes, in place); prior: the row above, n bytes; bpp: 3 or 4.
#if defined(__x86_64__)
void paethSse41(std::uint8_t* x, const std::uint8_t* prior, std::size_t n, std::size_t bpp);
#endif
#if defined(__aarch64__)
void paethNeon(std::uint8_t* x, const std::uint8_t* prior, std::size_t n, std::size_t bpp);
#endif

}  // namespace imaging::png_kernels
