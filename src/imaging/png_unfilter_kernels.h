#pragma once

#include <cstddef>
#include <cstdint>

// The vector forms of the Paeth filter's undoing for 3- and 4-byte pixels (png_unfilter.cpp
// picks them at run time): one pixel per step in one register, since every pixel depends on the
// one before it; branch-free, where the scalar rule's three-way choice mispredicts on the
// noise of photographs (bench: 12,000-byte rows of noise, AMD EPYC: 41 ms against 176 ms for
// 3,000 rows of 4-byte pixels, 58 against 88 for 3-byte ones). Each gives what
// unfilterPngRowScalar gives.
namespace imaging::png_kernels {

// x: the row (n bytes, in place); prior: the row above, n bytes; bpp: 3 or 4.
#if defined(__x86_64__)
void paethSse41(std::uint8_t* x, const std::uint8_t* prior, std::size_t n, std::size_t bpp);
#endif
#if defined(__aarch64__)
void paethNeon(std::uint8_t* x, const std::uint8_t* prior, std::size_t n, std::size_t bpp);
#endif

}  // namespace imaging::png_kernels
