#include "base/base64.h"

#include <openssl/evp.h>

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace base64 {
namespace {

#if defined(__x86_64__)

// Whole 24-byte blocks into 32 characters each, eight groups per block (the method of Muła and
// Lemire, "Faster Base64 Encoding and Decoding Using AVX2 Instructions", 2018): each 128-bit
// lane takes 12 bytes, the shuffle puts each group's three bytes into one 32-bit word, two
// multiplies move its four 6-bit indices into four bytes, and a table of 16 offsets, chosen by
// the index's range, turns each index into its character. A block's second lane reads 16 bytes
// from its 12th, 4 past the block, so a block is taken only while 28 bytes are left; the rest
// (or all of a shorter input) is the caller's. The number of input bytes it encoded.
__attribute__((target("avx2"))) std::size_t encodeBlocksAvx2(const unsigned char* in,
                                                             std::size_t size, char* out) {
  // Per lane, bytes b0 b1 b2 of each group as b1 b0 b2 b1 (a 32-bit word, least significant
  // byte first).
  const __m256i shuffle = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0,
                                           2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  // Offsets from an index to its character: 0-25 +65 ('A'), 26-51 +71 ('a'), 52-61 -4 ('0'),
  // 62 -19 ('+'), 63 -16 ('/'), chosen by a saturating subtraction of 51 (0 for the first two
  // ranges, told apart by a comparison with 25).
  const __m256i offsets =
      _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, 65, 71, -4,
                       -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  std::size_t done = 0;
  for (; size - done >= 28; done += 24, out += 32) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 12));
    const __m256i groups =
        _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), shuffle);
    // Indices 0 and 2 of each word: its bits 10-15 and 22-27 brought down to bits 0-5 and 16-21;
    // indices 1 and 3: bits 4-9 and 16-21 brought up to bits 8-13 and 24-29.
    const __m256i even = _mm256_mulhi_epu16(_mm256_and_si256(groups, _mm256_set1_epi32(0x0FC0FC00)),
                                            _mm256_set1_epi32(0x04000040));
    const __m256i odd = _mm256_mullo_epi16(_mm256_and_si256(groups, _mm256_set1_epi32(0x003F03F0)),
                                           _mm256_set1_epi32(0x01000010));
    const __m256i indices = _mm256_or_si256(even, odd);
    const __m256i range = _mm256_sub_epi8(_mm256_subs_epu8(indices, _mm256_set1_epi8(51)),
                                          _mm256_cmpgt_epi8(indices, _mm256_set1_epi8(25)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_add_epi8(indices, _mm256_shuffle_epi8(offsets, range)));
  }
  return done;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");

#endif

// OpenSSL's encoder for what the vector one leaves (or all, without it), padding the last group.
std::size_t encodeRest(const unsigned char* in, std::size_t size, char* out) {
  // EVP_EncodeBlock takes an int length; encode in whole 3-byte groups so chunks join cleanly.
  constexpr std::size_t kChunk = 3 * (std::size_t{1} << 20);
  std::size_t written = 0;
  for (std::size_t at = 0; at < size; at += kChunk) {
    const std::size_t n = std::min(kChunk, size - at);
    written += static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out + written), in + at, static_cast<int>(n)));
  }
  return written;
}

void append(std::string& out, std::span<const unsigned char> bytes) {
  const std::size_t start = out.size();
  // The room is written over by the encoder, so it is not zeroed first (a picture's encoding
  // is megabytes); the extra byte takes the NUL EVP_EncodeBlock puts after its output.
  out.resize_and_overwrite(start + encodedLength(bytes.size()) + 1, [&](char* data, std::size_t) {
    char* at = data + start;
    std::size_t done = 0;
#if defined(__x86_64__)
    if (kHasAvx2) done = encodeBlocksAvx2(bytes.data(), bytes.size(), at);
#endif
    at += done / 3 * 4;
    at += encodeRest(bytes.data() + done, bytes.size() - done, at);
    return static_cast<std::size_t>(at - data);
  });
}

std::span<const unsigned char> bytesOf(std::string_view text) {
  return std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace

void append(std::string& out, std::string_view bytes) { append(out, bytesOf(bytes)); }

std::string encode(std::span<const unsigned char> bytes) {
  std::string out;
  append(out, bytes);
  return out;
}

std::string encode(std::string_view bytes) { return encode(bytesOf(bytes)); }

}  // namespace base64
