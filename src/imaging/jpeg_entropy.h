#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

namespace imaging::jpeg {

// The entropy-coded data of a scan as a stream of bits (T.81 F.2.2.5): stuffed zero bytes
// dropped and, as libjpeg-turbo reads them, any run of 0xFF bytes ended by a zero taken for one
// 0xFF byte. A marker ends the data: from there on the reader gives zero bits and counts them,
// so that decoding past the data shows (realBits() < 0) instead of stopping the decoder mid-code.
class BitReader {
 public:
  BitReader(std::FILE* file, long offset);

  // The next bits, most significant first, and how many of them there are: the decoder keeps
  // them in locals (registers) while it decodes a block, and hands them back before anything
  // else reads.
  struct Window {
    std::uint64_t bits;
    int count;
  };
  Window window() const { return {accumulator_, bits_}; }
  void setWindow(Window window) {
    accumulator_ = window.bits;
    bits_ = window.count;
  }

  // At least 32 bits (real or zero) in the window. Eight bytes without 0xFF among them go in at
  // once: the window takes what fits, and the bits of a byte taken in part are those the next
  // fill puts in again.
  void fill(Window& window) {
    if (window.count >= 32) return;
    if (!stopped_ && end_ - position_ >= 8) {
      std::uint64_t bytes;
      std::memcpy(&bytes, position_, sizeof bytes);
      bytes = __builtin_bswap64(bytes);
      if (!hasFfByte(bytes)) {
        window.bits |= bytes >> window.count;
        const int count = (63 - window.count) >> 3;
        position_ += count;
        window.count += 8 * count;
        return;
      }
    }
    setWindow(window);
    refill();
    window = this->window();
  }

  // Bits of the data not yet consumed; negative once the decoder has read past the data's end.
  int realBits() const { return bits_ - zeroBits_; }
  bool atEndOfFile() const { return endOfFile_; }

  // Whether any of eight bytes is 0xFF.
  static bool hasFfByte(std::uint64_t bytes) {
    const std::uint64_t inverted = ~bytes;
    return ((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) != 0;
  }

  // Ends the data in front of a marker: drops what is left of the current byte and finds the
  // marker that ends the data, passing over fill bytes. Gives the marker's code, or 0 when the
  // file ends first; `garbage` is set when whole bytes of data or other bytes came first.
  int endOfData(bool& garbage);

  // Starts the data that follows a marker.
  void restart();

  // Whole bytes after the data, for the marker segments behind a scan. -1 at the end of the file.
  int byte();

 private:
  void refill();
  int nextByte();

  std::FILE* file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  const std::uint8_t* position_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::uint64_t accumulator_ = 0;
  int bits_ = 0;
  int zeroBits_ = 0;
  int marker_ = 0;  // the marker that ended the data, once seen
  bool endOfFile_ = false;
  bool stopped_ = false;  // a marker or the end of the file: zero bits from here
};

// Where the fast tables look: codes and their extra bits of up to this many bits are decoded in
// one step, and two of them in one step when both fit.
inline constexpr int kLookBits = 11;

// One entry of a fast table: either the whole coefficient (code and extra bits, `length` of
// them), and when the look-up bits hold a whole second one behind it, that one too; or, flagged
// by kSymbolOnly, the code's symbol and the code's length; length 0 means a longer code.
struct FastEntry {
  std::int16_t value = 0;   // the coefficient, or the symbol
  std::int16_t second = 0;  // the second coefficient
  std::uint8_t length = 0;
  // AC: how far the coefficient index moves past the run (run + 1; 16 for ZRL, 0 for an end of
  // block); DC: unused.
  std::uint8_t advance = 0;
  std::uint8_t secondLength = 0;  // 0 for none (and always for DC)
  std::uint8_t secondAdvance = 0;
};
inline constexpr std::uint8_t kSymbolOnly = 0x80;

// A Huffman table (T.81 C, F.2.2.3) made ready for decoding.
struct HuffmanTable {
  std::array<FastEntry, 1 << kLookBits> fast{};
  std::array<std::int32_t, 17> maxCode{};  // per code length, -1 when none
  std::array<std::int32_t, 17> valueOffset{};
  std::array<std::uint8_t, 256> values{};
};

// Builds a table from its DHT counts (16) and values; false for a table libjpeg-turbo refuses as
// bogus (more codes than their lengths hold, a DC size above 15).
bool buildHuffmanTable(std::span<const std::uint8_t, 16> counts,
                       std::span<const std::uint8_t> values, bool dc, HuffmanTable& table);

// The symbol of a code longer than kLookBits (the window holds at least 16 bits), its length
// consumed; -1 for no code of 16 bits or less.
inline int decodeLongCode(BitReader::Window& window, const HuffmanTable& table) {
  for (int length = kLookBits + 1; length <= 16; ++length) {
    const auto code = static_cast<std::int32_t>(window.bits >> (64 - length));
    if (table.maxCode[length] >= 0 && code <= table.maxCode[length]) {
      window.bits <<= length;
      window.count -= length;
      return table.values[static_cast<std::size_t>(code + table.valueOffset[length])];
    }
  }
  return -1;
}

// T.81 F.2.2.1's EXTEND of the `size` bits in `bits`.
inline int extend(std::uint32_t bits, int size) {
  return static_cast<int>(bits) - (static_cast<int>(bits < (1u << (size - 1))) << size) +
         static_cast<int>(bits < (1u << (size - 1)));
}

// Natural order of the coefficients in zig-zag order, and 16 entries more for the index a corrupt
// run pushes past 63: libjpeg-turbo stores those at 63 too.
extern const std::array<std::uint8_t, 80> kNaturalOrder;

}  // namespace imaging::jpeg
