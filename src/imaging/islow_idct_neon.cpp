// The direct islow kernel with NEON (baseline on aarch64): the block as eight registers of
// coefficient rows, pass 1 for one output row as eight widening multiply-adds, pass 2 for all
// eight columns of that row as eight more by lane (wanted columns or not).
#if defined(__aarch64__)

#include <arm_neon.h>

#include "imaging/islow_kernels.h"

namespace imaging::jpeg::islow {
namespace {

// Pass 2: kColumns[j] holds, for each output column x, the weight of pass-1 result j.
constexpr std::array<std::array<std::int16_t, 8>, 8> kColumns = [] {
  std::array<std::array<std::int16_t, 8>, 8> columns{};
  for (int j = 0; j < 8; ++j) {
    for (int x = 0; x < 8; ++x) columns[j][x] = kWeights[x][j];
  }
  return columns;
}();

template <int J>
inline void accumulateColumn(int32x4_t& low, int32x4_t& high, int16x8_t pass1) {
  int16x8_t weights = vld1q_s16(kColumns[J].data());
  low = vmlal_laneq_s16(low, vget_low_s16(weights), pass1, J);
  high = vmlal_laneq_s16(high, vget_high_s16(weights), pass1, J);
}

}  // namespace

bool wantedSamplesNeon(const IslowBlock& block, WantedSamples wanted, std::uint8_t* const* rows,
                       unsigned column) {
  std::array<int16x8_t, 8> dequantised;
  uint16x8_t excess = vdupq_n_u16(0);
  for (int u = 0; u < 8; ++u) {
    int16x8_t coefficients = vld1q_s16(block.coefficients + 8 * u);
    // |-32768| reads as 32768 unsigned, beyond every limit but that of a zero multiplier.
    uint16x8_t magnitude = vreinterpretq_u16_s16(vabsq_s16(coefficients));
    excess = vorrq_u16(excess, vqsubq_u16(magnitude, vld1q_u16(block.limits->data() + 8 * u)));
    dequantised[u] = vmulq_s16(coefficients, vld1q_s16(block.multipliers + 8 * u));
  }
  if (vmaxvq_u16(excess) != 0) return false;

  const int32x4_t maxPass1 = vdupq_n_s32(kMaxPass1);
  const int32x4_t minResult = vdupq_n_s32(kMinResult);
  const uint32x4_t resultSpan = vdupq_n_u32(kMaxResult - kMinResult);
  uint32x4_t outOfRange = vdupq_n_u32(0);
  for (unsigned rowBits = wanted.rows; rowBits != 0; rowBits &= rowBits - 1) {
    int y = __builtin_ctz(rowBits);
    const auto& weights = kWeights[y];
    int32x4_t low = vmull_n_s16(vget_low_s16(dequantised[0]), weights[0]);
    int32x4_t high = vmull_n_s16(vget_high_s16(dequantised[0]), weights[0]);
    for (int u = 1; u < 8; ++u) {
      low = vmlal_n_s16(low, vget_low_s16(dequantised[u]), weights[u]);
      high = vmlal_n_s16(high, vget_high_s16(dequantised[u]), weights[u]);
    }
    // vrshr rounds as DESCALE does: add half, shift right.
    low = vrshrq_n_s32(low, kPass1Shift);
    high = vrshrq_n_s32(high, kPass1Shift);
    outOfRange = vorrq_u32(outOfRange, vorrq_u32(vcgtq_s32(vabsq_s32(low), maxPass1),
                                                 vcgtq_s32(vabsq_s32(high), maxPass1)));
    int16x8_t pass1 = vcombine_s16(vmovn_s32(low), vmovn_s32(high));

    int32x4_t rowLow = vdupq_n_s32(0), rowHigh = vdupq_n_s32(0);
    accumulateColumn<0>(rowLow, rowHigh, pass1);
    accumulateColumn<1>(rowLow, rowHigh, pass1);
    accumulateColumn<2>(rowLow, rowHigh, pass1);
    accumulateColumn<3>(rowLow, rowHigh, pass1);
    accumulateColumn<4>(rowLow, rowHigh, pass1);
    accumulateColumn<5>(rowLow, rowHigh, pass1);
    accumulateColumn<6>(rowLow, rowHigh, pass1);
    accumulateColumn<7>(rowLow, rowHigh, pass1);
    rowLow = vrshrq_n_s32(rowLow, kPass2Shift);
    rowHigh = vrshrq_n_s32(rowHigh, kPass2Shift);
    // Outside [kMinResult, kMaxResult] iff result - kMinResult exceeds the span unsigned.
    outOfRange = vorrq_u32(
        outOfRange,
        vorrq_u32(vcgtq_u32(vreinterpretq_u32_s32(vsubq_s32(rowLow, minResult)), resultSpan),
                  vcgtq_u32(vreinterpretq_u32_s32(vsubq_s32(rowHigh, minResult)), resultSpan)));

    // Clamp by saturation to [-128, 127], then centre.
    int8x8_t centred = vqmovn_s16(vcombine_s16(vqmovn_s32(rowLow), vqmovn_s32(rowHigh)));
    vst1_u8(rows[y] + column, veor_u8(vreinterpret_u8_s8(centred), vdup_n_u8(0x80)));
  }
  return vmaxvq_u32(outOfRange) == 0;
}

}  // namespace imaging::jpeg::islow

#endif
