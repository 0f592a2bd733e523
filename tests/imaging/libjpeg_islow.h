#pragma once

// libjpeg-turbo's islow inverse DCT, to check the decoder's direct one against, reached through
// the public API alone: a one-block gray JPEG holding the block and its quantisation table,
// decoded with JDCT_ISLOW, gives the samples of the IDCT jpeg_start_decompress installs on this
// machine (its SIMD form, or its C form under JSIMD_FORCENONE=1). Shared by the tests, the IDCT
// fuzzer and the IDCT benchmark.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

// libjpeg's headers need size_t and FILE declared before them.
#include <jpeglib.h>

namespace islowtest {

using Block = std::array<std::int16_t, 64>;
using Samples = std::array<std::array<std::uint8_t, 8>, 8>;

// The largest coefficient magnitude a file can carry: 15 bits.
inline constexpr int kMaxCoefficient = 32767;

namespace detail {

inline constexpr std::array<std::uint8_t, 64> kZigZag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Writes entropy-coded bits with 0xFF stuffing.
class Bits {
 public:
  explicit Bits(std::vector<std::uint8_t>& out) : out_(out) {}
  void put(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      byte_ = static_cast<std::uint8_t>(byte_ << 1 | (value >> i & 1));
      if (++filled_ == 8) flush();
    }
  }
  void finish() {
    while (filled_ != 0) put(1, 1);
  }

 private:
  void flush() {
    out_.push_back(byte_);
    if (byte_ == 0xFF) out_.push_back(0);
    byte_ = 0;
    filled_ = 0;
  }
  std::vector<std::uint8_t>& out_;
  std::uint8_t byte_ = 0;
  int filled_ = 0;
};

inline int sizeOf(int value) {
  int magnitude = value < 0 ? -value : value;
  int size = 0;
  while (magnitude != 0) {
    ++size;
    magnitude >>= 1;
  }
  return size;
}

// T.81 F.1.2.1: the size category's low bits, one's complement for negative values.
inline std::uint32_t bitsOf(int value, int size) {
  return static_cast<std::uint32_t>(value < 0 ? value + (1 << size) - 1 : value) &
         ((1u << size) - 1);
}

// DC sizes 0-14 in 4-bit codes and 15 in 5 bits; every AC symbol (EOB, ZRL, each run with each
// size 1-15) in an 8-bit code, in the order of acSymbols.
inline std::vector<std::uint8_t> acSymbols() {
  std::vector<std::uint8_t> symbols = {0x00, 0xF0};
  for (int run = 0; run < 16; ++run) {
    for (int size = 1; size < 16; ++size)
      symbols.push_back(static_cast<std::uint8_t>(run << 4 | size));
  }
  return symbols;
}

inline void segment(std::vector<std::uint8_t>& out, std::uint8_t marker,
                    const std::vector<std::uint8_t>& body) {
  out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>((body.size() + 2) >> 8),
                         static_cast<std::uint8_t>(body.size() + 2)});
  out.insert(out.end(), body.begin(), body.end());
}

}  // namespace detail

// One 8 x 8 gray block as an extended sequential JPEG: a 16-bit quantisation table (read back by
// libjpeg-turbo's SIMD builds as the signed multipliers given) and Huffman tables that code any
// coefficient of up to 15 bits. Coefficients are clamped to +-kMaxCoefficient.
inline std::vector<std::uint8_t> oneBlockJpeg(const Block& coefficients, const Block& multipliers) {
  std::vector<std::uint8_t> out = {0xFF, 0xD8};
  std::vector<std::uint8_t> dqt = {0x10};
  for (int i = 0; i < 64; ++i) {
    const auto q = static_cast<std::uint16_t>(multipliers[detail::kZigZag[i]]);
    dqt.push_back(static_cast<std::uint8_t>(q >> 8));
    dqt.push_back(static_cast<std::uint8_t>(q));
  }
  detail::segment(out, 0xDB, dqt);
  detail::segment(out, 0xC1, {8, 0, 8, 0, 8, 1, 1, 0x11, 0});
  std::vector<std::uint8_t> dcTable = {0x00, 0, 0, 0, 15, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int s = 0; s < 16; ++s) dcTable.push_back(static_cast<std::uint8_t>(s));
  detail::segment(out, 0xC4, dcTable);
  const std::vector<std::uint8_t> symbols = detail::acSymbols();
  std::vector<std::uint8_t> acTable = {
      0x10, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(symbols.size()), 0, 0, 0, 0, 0, 0, 0, 0};
  acTable.insert(acTable.end(), symbols.begin(), symbols.end());
  detail::segment(out, 0xC4, acTable);
  detail::segment(out, 0xDA, {1, 1, 0x00, 0, 63, 0});

  detail::Bits bits(out);
  auto clamped = [&](int i) {
    return std::max(-kMaxCoefficient, std::min(kMaxCoefficient, int{coefficients[i]}));
  };
  const int dc = clamped(0);
  const int dcSize = detail::sizeOf(dc);
  if (dcSize < 15) {
    bits.put(static_cast<std::uint32_t>(dcSize), 4);
  } else {
    bits.put(0x1E, 5);
  }
  bits.put(detail::bitsOf(dc, dcSize), dcSize);
  auto acCode = [&](std::uint8_t symbol) {
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      if (symbols[i] == symbol) return static_cast<std::uint32_t>(i);
    }
    throw std::logic_error("no code");
  };
  int run = 0;
  for (int k = 1; k < 64; ++k) {
    const int value = clamped(detail::kZigZag[k]);
    if (value == 0) {
      ++run;
      continue;
    }
    for (; run >= 16; run -= 16) bits.put(acCode(0xF0), 8);
    const int size = detail::sizeOf(value);
    bits.put(acCode(static_cast<std::uint8_t>(run << 4 | size)), 8);
    bits.put(detail::bitsOf(value, size), size);
    run = 0;
  }
  if (run != 0) bits.put(acCode(0x00), 8);
  bits.finish();
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// The samples libjpeg's installed islow IDCT gives for a block (coefficients clamped to what a
// file carries).
inline Samples libjpegIslow(const Block& coefficients, const Block& multipliers) {
  const std::vector<std::uint8_t> file = oneBlockJpeg(coefficients, multipliers);
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  errors.error_exit = [](j_common_ptr c) {
    char text[JMSG_LENGTH_MAX];
    (*c->err->format_message)(c, text);
    throw std::runtime_error(text);
  };
  jpeg_create_decompress(&cinfo);
  Samples out{};
  try {
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.raw_data_out = TRUE;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    std::array<JSAMPROW, 8> rows{};
    for (int y = 0; y < 8; ++y) rows[y] = out[y].data();
    JSAMPARRAY planes[1] = {rows.data()};
    jpeg_read_raw_data(&cinfo, planes, 8);
    jpeg_finish_decompress(&cinfo);
  } catch (...) {
    jpeg_destroy_decompress(&cinfo);
    throw;
  }
  jpeg_destroy_decompress(&cinfo);
  return out;
}

// Whether libjpeg runs its C form of the IDCT (jsimd.c honours JSIMD_FORCENONE).
inline bool libjpegRunsItsCForm() {
  const char* forced = std::getenv("JSIMD_FORCENONE");
  return forced != nullptr && std::string(forced) == "1";
}

}  // namespace islowtest
