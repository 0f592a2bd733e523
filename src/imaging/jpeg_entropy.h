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

  // The next bits, most significant first, how many of them there are (at most 63), and where
  // the bytes after them are read: the decoder keeps them in locals (registers) while it decodes
  // a block, and hands them back before anything else reads.
  struct Window {
    std::uint64_t bits;
    int count;
    const std::uint8_t* position;
    const std::uint8_t* clean;  // the first 0xFF byte at or after position, or the buffer's end
  };
  Window window() const { return {accumulator_, bits_, position_, clean_}; }
  void setWindow(const Window& window) {
    accumulator_ = window.bits;
    bits_ = window.count;
    position_ = window.position;
    clean_ = window.clean;
  }

  // At least 56 bits (real or zero) in the window, whatever it held. While eight bytes without
  // 0xFF among them lie ahead, they go in at once: the window takes what fits, and the bits of a
  // byte taken in part are those the next fill puts in again. Without a branch on the window's
  // count, the decoder fills after every code.
  static void fill(Window& window, BitReader& reader) {
    if (window.clean - window.position >= 8) [[likely]] {
      std::uint64_t bytes;
      std::memcpy(&bytes, window.position, sizeof bytes);
      window.bits |= __builtin_bswap64(bytes) >> window.count;
      window.position += (63 - window.count) >> 3;
      window.count |= 56;
      return;
    }
    window = reader.slowFill(window);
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
  Window slowFill(Window window);
  void refill();
  int nextByte();

  std::FILE* file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  // The window's parts lie apart, so that taking the window is not one wide load of what
  // setWindow stored in parts (a load that waits for the stores to retire).
  const std::uint8_t* position_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::uint64_t accumulator_ = 0;
  int bits_ = 0;
  int zeroBits_ = 0;
  const std::uint8_t* clean_ = nullptr;
  int marker_ = 0;  // the marker that ended the data, once seen
  bool endOfFile_ = false;
  bool stopped_ = false;  // a marker or the end of the file: zero bits from here
};

// A Huffman table's canonical code (T.81 C, F.2.2.3), for codes the fast tables do not hold.
struct HuffmanCode {
  std::array<std::int32_t, 17> maxCode{};  // per code length, -1 when none
  std::array<std::int32_t, 17> valueOffset{};
  std::array<std::uint8_t, 256> values{};
};

// Where the DC table looks: a code and its extra bits of up to this many bits are decoded in
// one step. DC codes come once a block, so the table is kept small to leave the cache to the AC
// tables.
inline constexpr int kDcLookBits = 9;

// One entry of the DC table: the difference and the bits of its code and extra bits; or, with
// `length` 0, the code's symbol (its size) in `value` and the code's length in `codeLength`
// (0 for a longer code).
struct DcEntry {
  std::int16_t value = 0;
  std::uint8_t length = 0;
  std::uint8_t codeLength = 0;
};

struct DcTable {
  HuffmanCode code;
  std::array<DcEntry, 1 << kDcLookBits> fast{};
};

// Where the AC tables look: codes and their extra bits of up to this many bits are decoded in
// one step, and two of them in one step when both fit.
inline constexpr int kLookBits = 11;

// The coefficient index's advance of an end of block (symbol 0x00, or any other of size 0 but
// ZRL): past the block's end whatever the index was.
inline constexpr std::uint8_t kEndOfBlock = 64;

// One entry of an AC table: the coefficient the look-up bits start with (code and extra bits,
// `length` of them) and, when the rest of the look-up bits hold another one whole, that one too
// (`pairLength` the bits of both). Without a second one, `second` repeats `value`, `pairLength`
// repeats `length` and `secondAdvance` is 0, so that the decoder takes one or two the same way.
// `length` 0 marks the slow case: a code whose extra bits do not fit, its symbol in `value` and
// the code's length in `pairLength`, or a code longer than kLookBits (`pairLength` 0).
struct AcEntry {
  std::int16_t value = 0;
  std::int16_t second = 0;
  std::uint8_t length = 0;
  std::uint8_t pairLength = 0;
  // How far the coefficient index moves past the run: run + 1, 16 for ZRL, kEndOfBlock.
  std::uint8_t advance = 0;
  std::uint8_t secondAdvance = 0;
};

struct AcTable {
  HuffmanCode code;
  std::array<AcEntry, 1 << kLookBits> fast{};
};

// Build the tables from DHT counts (16) and values; false for a table libjpeg-turbo refuses as
// bogus (more codes than their lengths hold, a DC size above 15).
bool buildDcTable(std::span<const std::uint8_t, 16> counts, std::span<const std::uint8_t> values,
                  DcTable& table);
bool buildAcTable(std::span<const std::uint8_t, 16> counts, std::span<const std::uint8_t> values,
                  AcTable& table);

// The symbol of a code longer than the fast table's look-up (the window holds at least 16
// bits), its length consumed; -1 for no code of 16 bits or less.
inline int decodeLongCode(BitReader::Window& window, const HuffmanCode& code, int lookBits) {
  for (int length = lookBits + 1; length <= 16; ++length) {
    const auto bits = static_cast<std::int32_t>(window.bits >> (64 - length));
    if (code.maxCode[length] >= 0 && bits <= code.maxCode[length]) {
      window.bits <<= length;
      window.count -= length;
      return code.values[static_cast<std::size_t>(bits + code.valueOffset[length])];
    }
  }
  return -1;
}

// T.81 F.2.2.1's EXTEND of the `size` bits in `bits`.
inline int extend(std::uint32_t bits, int size) {
  return static_cast<int>(bits) - (static_cast<int>(bits < (1u << (size - 1))) << size) +
         static_cast<int>(bits < (1u << (size - 1)));
}

// Natural order of the coefficients in zig-zag order, and 63 for every index past it that a
// corrupt run, or the decoder's end-of-block advance, gives: libjpeg-turbo stores a corrupt
// run's coefficient at 63 too.
extern const std::array<std::uint8_t, 192> kNaturalOrder;

}  // namespace imaging::jpeg
