#pragma once

// The arithmetic of libjpeg-turbo 2.1's jpeg_idct_islow (jidctint.c) as the direct kernels use
// it, and the kernels themselves.

#include <array>
#include <cstdint>
#include <span>

#include "imaging/islow_idct.h"

namespace imaging::jpeg::islow {

// jidctint.c for 8-bit samples: constants scaled by 2^kConstBits, pass-1 results kept with
// kPass1Bits more bits, each pass rounding with DESCALE (add half, shift right).
inline constexpr int kConstBits = 13;
inline constexpr int kPass1Bits = 2;
inline constexpr int kPass1Shift = kConstBits - kPass1Bits;
inline constexpr int kPass2Shift = kConstBits + kPass1Bits + 3;

// One 1-D pass of jpeg_idct_islow up to its descale: the even and odd butterflies with the
// FIX() constants, outputs in their natural order. Each step is an exact integer operation
// (libjpeg computes in JLONG), so every output is a fixed integer combination of the inputs,
// and so is its DC-only shortcut (DC << PASS1_BITS equals the rounded general form).
constexpr std::array<std::int64_t, 8> butterfly(const std::array<std::int64_t, 8>& in) {
  std::int64_t z2 = in[2], z3 = in[6];
  std::int64_t z1 = (z2 + z3) * 4433;    // FIX_0_541196100
  std::int64_t tmp2 = z1 + z3 * -15137;  // FIX_1_847759065
  std::int64_t tmp3 = z1 + z2 * 6270;    // FIX_0_765366865
  std::int64_t tmp0 = (in[0] + in[4]) * (std::int64_t{1} << kConstBits);
  std::int64_t tmp1 = (in[0] - in[4]) * (std::int64_t{1} << kConstBits);
  std::int64_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
  std::int64_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

  tmp0 = in[7], tmp1 = in[5], tmp2 = in[3], tmp3 = in[1];
  z1 = tmp0 + tmp3;
  z2 = tmp1 + tmp2;
  z3 = tmp0 + tmp2;
  std::int64_t z4 = tmp1 + tmp3;
  std::int64_t z5 = (z3 + z4) * 9633;  // FIX_1_175875602
  tmp0 *= 2446;                        // FIX_0_298631336
  tmp1 *= 16819;                       // FIX_2_053119869
  tmp2 *= 25172;                       // FIX_3_072711026
  tmp3 *= 12299;                       // FIX_1_501321110
  z1 *= -7373;                         // FIX_0_899976223
  z2 *= -20995;                        // FIX_2_562915447
  z3 *= -16069;                        // FIX_1_961570560
  z4 *= -3196;                         // FIX_0_390180644
  z3 += z5;
  z4 += z5;
  tmp0 += z1 + z3;
  tmp1 += z2 + z4;
  tmp2 += z2 + z3;
  tmp3 += z1 + z4;
  return {tmp10 + tmp3, tmp11 + tmp2, tmp12 + tmp1, tmp13 + tmp0,
          tmp13 - tmp0, tmp12 - tmp1, tmp11 - tmp2, tmp10 - tmp3};
}

// kWeights[n][k]: the weight of input k in output n of the butterfly.
using Weights = std::array<std::array<std::int16_t, 8>, 8>;
inline constexpr Weights kWeights = [] {
  Weights w{};
  for (int k = 0; k < 8; ++k) {
    std::array<std::int64_t, 8> unit{};
    unit[k] = 1;
    auto out = butterfly(unit);
    for (int n = 0; n < 8; ++n) w[n][k] = static_cast<std::int16_t>(out[n]);
  }
  return w;
}();
static_assert([] {
  for (int k = 0; k < 8; ++k) {
    std::array<std::int64_t, 8> unit{};
    unit[k] = 1;
    auto out = butterfly(unit);
    for (int n = 0; n < 8; ++n) {
      if (out[n] != kWeights[n][k]) return false;  // a weight beyond 16 bits
    }
  }
  return true;
}());

// Where the forms of islow agree. The SIMD forms dequantise in 16 bits, add pairs of
// dequantised values and pairs of pass-1 results in 16 bits, shift the DC-only value left in
// 16 bits, keep pass-1 results in 16 bits and clamp the result by saturation; the C form
// computes in JLONG and limits through a 1024-entry table that clamps only for results in
// [-512, 511]. Within these bounds no 16-bit or 32-bit step of any form overflows (a butterfly
// output is below 88833 times its largest input), so all give the exact integer result.
inline constexpr int kMaxDequantised = 8191;
inline constexpr int kMaxPass1 = 16383;
inline constexpr int kMinResult = -512;
inline constexpr int kMaxResult = 511;

// The kernels: the portable one, and the vector ones where the machine has them.
bool wantedSamplesScalar(const IslowBlock& block, WantedSamples wanted, std::uint8_t* const* rows,
                         unsigned column);
#if defined(__x86_64__)
bool wantedSamplesAvx2(const IslowBlock& block, WantedSamples wanted, std::uint8_t* const* rows,
                       unsigned column);
#endif
#if defined(__aarch64__)
bool wantedSamplesNeon(const IslowBlock& block, WantedSamples wanted, std::uint8_t* const* rows,
                       unsigned column);
#endif

struct Kernel {
  const char* name;
  bool (*run)(const IslowBlock&, WantedSamples, std::uint8_t* const*, unsigned);
};

// The kernels this machine can run, the one the decoder uses first.
std::span<const Kernel> availableKernels();

}  // namespace imaging::jpeg::islow
