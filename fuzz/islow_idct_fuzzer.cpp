// The decoder's direct inverse DCT against libjpeg-turbo's own on any coefficient block (of up
// to 15 bits, as a file carries them) and multiplier table: every kernel of this machine, for the
// wanted rows and columns the input picks, either refuses the block or gives every wanted sample
// as the IDCT libjpeg installs does, and as the decoder's port of libjpeg's C form, which takes
// the refused blocks; under JSIMD_FORCENONE=1 that port must be libjpeg's form on every block.
// Input: 2 mask bytes, then up to 64 coefficients and 64 multipliers (16-bit little-endian);
// missing bytes are zero.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../tests/imaging/libjpeg_islow.h"
#include "imaging/islow_kernels.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool cForm = islowtest::libjpegRunsItsCForm();
  std::array<std::uint8_t, 2 + 2 * 64 + 2 * 64> input{};
  std::memcpy(input.data(), data, std::min(size, input.size()));
  imaging::jpeg::WantedSamples wanted{input[0], input[1]};
  islowtest::Block coefficients, multipliers;
  for (std::size_t i = 0; i < 64; ++i) {
    coefficients[i] =
        std::max<std::int16_t>(static_cast<std::int16_t>(input[2 + 2 * i] | input[3 + 2 * i] << 8),
                               -islowtest::kMaxCoefficient);
    multipliers[i] = static_cast<std::int16_t>(input[130 + 2 * i] | input[131 + 2 * i] << 8);
  }
  const islowtest::Samples installed = islowtest::libjpegIslow(coefficients, multipliers);
  auto limits = imaging::jpeg::dequantisationLimits(multipliers);
  islowtest::Samples reference{};
  std::array<std::uint8_t*, 8> referenceRows{};
  for (int y = 0; y < 8; ++y) referenceRows[y] = reference[y].data();
  imaging::jpeg::islowReferenceSamples({coefficients.data(), multipliers.data(), &limits},
                                       {0xff, 0xff}, referenceRows.data(), 0);
  if (cForm && reference != installed) std::abort();
  for (const auto& kernel : imaging::jpeg::islow::availableKernels()) {
    islowtest::Samples direct{};
    std::array<std::uint8_t*, 8> rows{};
    for (int y = 0; y < 8; ++y) rows[y] = direct[y].data();
    if (!kernel.run({coefficients.data(), multipliers.data(), &limits}, wanted, rows.data(), 0)) {
      continue;
    }
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        if (!(wanted.rows >> y & 1) || !(wanted.columns >> x & 1)) continue;
        if (direct[y][x] != installed[y][x] || direct[y][x] != reference[y][x]) std::abort();
      }
    }
  }
  return 0;
}
