// The direct islow kernel with AVX2: the block as four registers of two coefficient rows, pass 1
// for one output row as four multiply-adds of row pairs, pass 2 for all eight columns of that
// row as four more (wanted columns or not: eight cost what one does).
#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>

#include "imaging/islow_kernels.h"

namespace imaging::jpeg::islow {
namespace {

// Two 16-bit weights side by side, as _mm256_madd_epi16 pairs them with two inputs.
constexpr std::int32_t pair(std::int16_t first, std::int16_t second) {
  return static_cast<std::int32_t>(static_cast<std::uint16_t>(first) |
                                   std::uint32_t{static_cast<std::uint16_t>(second)} << 16);
}

// Pass 1, per output row y: the weights of coefficient rows (2k, 2k + 1).
constexpr std::array<std::array<std::int32_t, 4>, 8> kRowPairs = [] {
  std::array<std::array<std::int32_t, 4>, 8> pairs{};
  for (int y = 0; y < 8; ++y) {
    for (int k = 0; k < 4; ++k) pairs[y][k] = pair(kWeights[y][2 * k], kWeights[y][2 * k + 1]);
  }
  return pairs;
}();

// Pass 2, per pair k of pass-1 results: for each output column x the weights of results 2k and
// 2k + 1.
alignas(32) constexpr std::array<std::array<std::int32_t, 8>, 4> kColumnPairs = [] {
  std::array<std::array<std::int32_t, 8>, 4> pairs{};
  for (int k = 0; k < 4; ++k) {
    for (int x = 0; x < 8; ++x) pairs[k][x] = pair(kWeights[x][2 * k], kWeights[x][2 * k + 1]);
  }
  return pairs;
}();

// Pass 2 for one output column x: its weights of pass-1 results 0-3 and 4-7, each four in the
// low half of a lane, as the pass-1 results lie after _mm256_packs_epi32 of them with themselves.
alignas(32) constexpr std::array<std::array<std::int16_t, 16>, 8> kColumnWeights = [] {
  std::array<std::array<std::int16_t, 16>, 8> weights{};
  for (int x = 0; x < 8; ++x) {
    for (int j = 0; j < 4; ++j) {
      weights[x][j] = kWeights[x][j];
      weights[x][8 + j] = kWeights[x][4 + j];
    }
  }
  return weights;
}();

__attribute__((target("avx2"))) inline __m256i load(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

// Rows (2k, 2k + 1) of dequantised values as (row 2k, row 2k + 1) pairs per column, columns 0-3
// in the low lane and 4-7 in the high one: what pass 1 multiplies with kRowPairs.
__attribute__((target("avx2"))) inline __m256i interleaveRows(__m256i twoRows) {
  const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1,
                                         8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  return _mm256_shuffle_epi8(_mm256_permute4x64_epi64(twoRows, 0xD8), order);
}

}  // namespace

__attribute__((target("avx2"))) bool wantedSamplesAvx2(const IslowBlock& block,
                                                       WantedSamples wanted,
                                                       std::uint8_t* const* rows, unsigned column) {
  const std::int16_t* coefficients = block.coefficients;
  const std::uint16_t* limits = block.limits->data();
  __m256i c0 = load(coefficients), c1 = load(coefficients + 16);
  __m256i c2 = load(coefficients + 32), c3 = load(coefficients + 48);
  // |coefficient| beyond its limit leaves a non-zero excess (|-32768| reads as 32768 unsigned).
  __m256i excess =
      _mm256_or_si256(_mm256_or_si256(_mm256_subs_epu16(_mm256_abs_epi16(c0), load(limits)),
                                      _mm256_subs_epu16(_mm256_abs_epi16(c1), load(limits + 16))),
                      _mm256_or_si256(_mm256_subs_epu16(_mm256_abs_epi16(c2), load(limits + 32)),
                                      _mm256_subs_epu16(_mm256_abs_epi16(c3), load(limits + 48))));
  if (!_mm256_testz_si256(excess, excess)) return false;

  const std::int16_t* multipliers = block.multipliers;
  __m256i rows01 = interleaveRows(_mm256_mullo_epi16(c0, load(multipliers)));
  __m256i rows23 = interleaveRows(_mm256_mullo_epi16(c1, load(multipliers + 16)));
  __m256i rows45 = interleaveRows(_mm256_mullo_epi16(c2, load(multipliers + 32)));
  __m256i rows67 = interleaveRows(_mm256_mullo_epi16(c3, load(multipliers + 48)));

  const __m256i pass1Round = _mm256_set1_epi32(1 << (kPass1Shift - 1));
  const __m256i pass2Round = _mm256_set1_epi32(1 << (kPass2Shift - 1));
  const __m256i maxPass1 = _mm256_set1_epi32(kMaxPass1);
  const __m256i resultSpan = _mm256_set1_epi32(kMaxResult - kMinResult);
  const __m256i minResult = _mm256_set1_epi32(kMinResult);
  __m256i outOfRange = _mm256_setzero_si256();
  const unsigned columns = wanted.columns;
  const bool oneColumn = columns != 0 && (columns & (columns - 1)) == 0;
  const int x = oneColumn ? __builtin_ctz(columns) : 0;
  for (unsigned rowBits = wanted.rows; rowBits != 0; rowBits &= rowBits - 1) {
    int y = __builtin_ctz(rowBits);
    const auto& weights = kRowPairs[y];
    __m256i sum = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(rows01, _mm256_set1_epi32(weights[0])),
                         _mm256_madd_epi16(rows23, _mm256_set1_epi32(weights[1]))),
        _mm256_add_epi32(_mm256_madd_epi16(rows45, _mm256_set1_epi32(weights[2])),
                         _mm256_madd_epi16(rows67, _mm256_set1_epi32(weights[3]))));
    __m256i pass1 = _mm256_srai_epi32(_mm256_add_epi32(sum, pass1Round), kPass1Shift);
    outOfRange = _mm256_or_si256(outOfRange, _mm256_cmpgt_epi32(_mm256_abs_epi32(pass1), maxPass1));

    __m256i packed = _mm256_packs_epi32(pass1, pass1);
    if (oneColumn) {
      // The usual sampled block: one wanted sample in the row, its sum of eight products.
      const __m256i products = _mm256_madd_epi16(packed, load(kColumnWeights[x].data()));
      const __m128i halves =
          _mm_add_epi32(_mm256_castsi256_si128(products), _mm256_extracti128_si256(products, 1));
      const int total = _mm_cvtsi128_si32(_mm_add_epi32(halves, _mm_shuffle_epi32(halves, 1)));
      const int value = (total + (1 << (kPass2Shift - 1))) >> kPass2Shift;
      if (value < kMinResult || value > kMaxResult) return false;
      rows[y][column + x] = static_cast<std::uint8_t>(std::clamp(value + 128, 0, 255));
      continue;
    }
    // Pairs of pass-1 results, each pair spread over all eight columns.
    __m256i p01 = _mm256_permutevar8x32_epi32(packed, _mm256_set1_epi32(0));
    __m256i p23 = _mm256_permutevar8x32_epi32(packed, _mm256_set1_epi32(1));
    __m256i p45 = _mm256_permutevar8x32_epi32(packed, _mm256_set1_epi32(4));
    __m256i p67 = _mm256_permutevar8x32_epi32(packed, _mm256_set1_epi32(5));
    __m256i row =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(p01, load(kColumnPairs[0].data())),
                                          _mm256_madd_epi16(p23, load(kColumnPairs[1].data()))),
                         _mm256_add_epi32(_mm256_madd_epi16(p45, load(kColumnPairs[2].data())),
                                          _mm256_madd_epi16(p67, load(kColumnPairs[3].data()))));
    __m256i result = _mm256_srai_epi32(_mm256_add_epi32(row, pass2Round), kPass2Shift);
    // Outside [kMinResult, kMaxResult] iff result - kMinResult exceeds the span unsigned.
    __m256i offset = _mm256_sub_epi32(result, minResult);
    outOfRange = _mm256_or_si256(
        outOfRange, _mm256_xor_si256(_mm256_max_epu32(offset, resultSpan), resultSpan));

    // Clamp by saturation to [-128, 127], then centre: the samples of columns 0-7.
    __m256i words = _mm256_packs_epi32(result, result);
    __m256i bytes = _mm256_xor_si256(_mm256_packs_epi16(words, words), _mm256_set1_epi8(-128));
    __m128i samples =
        _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[y] + column), samples);
  }
  return _mm256_testz_si256(outOfRange, outOfRange);
}

}  // namespace imaging::jpeg::islow

#endif
