#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace imaging {

// PNG's filter types (ISO/IEC 15948 9.2).
enum class PngFilter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// Undoes `filter` on `row` in place: `prior` is the previous row of the same pass, already
// unfiltered (zeros for a pass's first row), as long as `row`; `bpp` the bytes per complete
// pixel, at least 1. `filter` is one of the five types.
void unfilterPngRow(PngFilter filter, std::span<std::uint8_t> row, const std::uint8_t* prior,
                    std::size_t bpp);

// The same by the rule alone, one byte after the other: what the faster forms are tested
// against.
void unfilterPngRowScalar(PngFilter filter, std::span<std::uint8_t> row, const std::uint8_t* prior,
                          std::size_t bpp);

// The forms unfilterPngRow chooses from, the one it takes first: where the machine has them
// (SSE4.1 on x86_64, chosen at run time; NEON on arm64), the vector form of Paeth and Sub and
// Average at a constant pixel size, for 3- and 4-byte pixels, the rest by the rule; then the
// rule alone. Each gives what unfilterPngRowScalar gives.
struct PngUnfilterForm {
  const char* name;
  void (*unfilter)(PngFilter, std::span<std::uint8_t>, const std::uint8_t*, std::size_t);
};
std::span<const PngUnfilterForm> pngUnfilterForms();

}  // namespace imaging
