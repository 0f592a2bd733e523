/*
 * Turns the entropy-coded bytes of a JPEG scan into a stream of bits and builds the Huffman
 * look-up tables for decoding them. The reader keeps its bits at the top of a 64-bit accumulator,
 * removes byte stuffing, and supplies zero bits once it meets a marker or the end of the file. At
 * the end of an interval endOfData yields the marker, and restart clears the state for the next
 * one. Both table builders share buildCode, which assigns the codes, and forEachLookUp, which
 * spreads each short code over the look-ups it begins.
 */
#include "imaging/jpeg_entropy.h"

#include <cstring>

namespace imaging::jpeg {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

}  // namespace

// Entries 64 to 191 all hold 63, so an index that a run carries past the block still gives a
// position inside it.
const std::array<std::uint8_t, 192> kNaturalOrder = [] {
  constexpr std::array<std::uint8_t, 64> kZigZag = {
      0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
      41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
      30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  std::array<std::uint8_t, 192> order{};
  order.fill(63);
  std::copy(kZigZag.begin(), kZigZag.end(), order.begin());
  return order;
}();

BitReader::BitReader(std::FILE* file, long offset)
    : file_(file), buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)) {
  // A failed seek counts as the end of the file, so the reader yields zero bits.
  if (std::fseek(file_, offset, SEEK_SET) != 0) endOfFile_ = stopped_ = true;
  position_ = end_ = clean_ = buffer_.get();
}

// Returns -1 at the end of the file, and again on each later call. A refill overwrites the buffer,
// so `clean_` goes back to its start and the search for 0xFF begins anew.
int BitReader::nextByte() {
  if (position_ == end_) {
    if (endOfFile_) return -1;
    const std::size_t count = std::fread(buffer_.get(), 1, kBufferSize, file_);
    if (count == 0) {
      endOfFile_ = stopped_ = true;
      return -1;
    }
    position_ = clean_ = buffer_.get();
    end_ = position_ + count;
  }
  return *position_++;
}

int BitReader::byte() { return nextByte(); }

// Looks for the next 0xFF only once the known clean stretch is used up. With 8 clean bytes ahead
// the fast fill can go on; otherwise the window is stored in the members and refill deals with
// stuffing, markers and the buffer's end.
BitReader::Window BitReader::slowFill(Window window) {
  if (!stopped_ && window.position >= window.clean) {
    const void* ff =
        std::memchr(window.position, 0xFF, static_cast<std::size_t>(end_ - window.position));
    window.clean = ff != nullptr ? static_cast<const std::uint8_t*>(ff) : end_;
    if (window.clean - window.position >= 8) {
      fill(window, *this);
      return window;
    }
  }
  setWindow(window);
  refill();
  return this->window();
}

// To 56 bits or more, and at most 63: the fast fill shifts by the count.
void BitReader::refill() {
  while (bits_ < 56) {
    if (stopped_) {
      // The accumulator is already zero below its valid bits, so only the counts move; `zeroBits_`
      // tells these bits from real ones.
      bits_ += 8;
      zeroBits_ += 8;
      continue;
    }
    if (end_ - position_ >= 8) {
      std::uint64_t bytes;
      std::memcpy(&bytes, position_, sizeof bytes);
      bytes = __builtin_bswap64(bytes);
      if (!hasFfByte(bytes)) {
        // Takes as many whole bytes as fit in 63 bits. With 20 bits held, (63 - 20) >> 3 = 5
        // bytes, which makes 60.
        const int count = (63 - bits_) >> 3;
        accumulator_ |= (bytes >> (64 - 8 * count)) << (64 - 8 * count - bits_);
        position_ += count;
        bits_ += 8 * count;
        continue;
      }
    }
    int c = nextByte();
    if (c == 0xFF) {
      // Repeated 0xFF bytes are fill. A zero after them means one data byte 0xFF; any other value
      // is a marker, kept for endOfData.
      do {
        c = nextByte();
      } while (c == 0xFF);
      if (c == 0) {
        c = 0xFF;
      } else if (c > 0) {
        marker_ = c;
        stopped_ = true;
        continue;
      }
    }
    if (c < 0) continue;  // the end of the file: zero bits from here
    accumulator_ |= std::uint64_t(c) << (56 - bits_);
    bits_ += 8;
  }
}

int BitReader::endOfData(bool& garbage) {
  // Fewer than 8 bits left over can be padding of the last byte; a whole byte means data nobody
  // decoded.
  garbage = realBits() >= 8;
  accumulator_ = 0;
  bits_ = zeroBits_ = 0;
  if (marker_ != 0) {
    const int marker = marker_;
    marker_ = 0;
    return marker;
  }
  // No marker met yet: skip ahead to one, noting any bytes passed over, and return 0 if the file
  // ends first.
  for (;;) {
    int c = nextByte();
    while (c >= 0 && c != 0xFF) {
      garbage = true;
      c = nextByte();
    }
    do {
      c = nextByte();
    } while (c == 0xFF);
    if (c < 0) return 0;
    if (c != 0) return c;
    garbage = true;  // a stuffed 0xFF
  }
}

void BitReader::restart() {
  accumulator_ = 0;
  bits_ = zeroBits_ = 0;
  marker_ = 0;
  // endOfData leaves `stopped_` set, so without this the next interval would read as zeros.
  stopped_ = endOfFile_;
}

namespace {

// The canonical code of a DHT's counts, and each code of up to `lookBits` bits with its symbol
// handed to `put(code, length, symbol)`; false for counts libjpeg-turbo refuses.
template <class Put>
bool buildCode(std::span<const std::uint8_t, 16> counts, std::span<const std::uint8_t> values,
               int lookBits, HuffmanCode& table, Put put) {
  std::size_t total = 0;
  for (std::uint8_t count : counts) total += count;
  if (total > 256 || total > values.size()) return false;
  std::copy(values.begin(), values.begin() + static_cast<long>(total), table.values.begin());
  std::int32_t code = 0;
  std::size_t index = 0;
  for (int length = 1; length <= 16; ++length) {
    const int count = counts[length - 1];
    // A code plus this offset is the index of its symbol. With two codes of length 2 and one of
    // length 3, the latter is 100: the offset is 2 - 4 = -2, and 4 - 2 gives index 2.
    table.valueOffset[length] = static_cast<std::int32_t>(index) - code;
    for (int i = 0; i < count; ++i, ++index, ++code) {
      // No code may be all ones, nor longer than its length.
      if (code >= (1 << length) - 1) return false;
      // Codes reach `put` before later counts are checked, so a false return can leave the look-up
      // table partly filled.
      if (length <= lookBits) put(code, length, values[index]);
    }
    table.maxCode[length] = count == 0 ? -1 : code - 1;
    code <<= 1;
  }
  return true;
}

// Every look-up of `lookBits` bits whose leading bits are `code` (`length` of them), with the
// look-up bits that follow the code.
template <class Slot>
void forEachLookUp(int code, int length, int lookBits, Slot slot) {
  // A code 10 looked up with 4 bits has 2 spare bits and fills slots 1000 to 1011, with `fill`
  // running from 0 to 3.
  const int spare = lookBits - length;
  for (int fill = 0; fill < (1 << spare); ++fill) {
    slot(std::size_t(code) << spare | std::size_t(fill), static_cast<std::uint32_t>(fill), spare);
  }
}

}  // namespace

bool buildDcTable(std::span<const std::uint8_t, 16> counts, std::span<const std::uint8_t> values,
                  DcTable& table) {
  std::size_t total = 0;
  for (std::uint8_t count : counts) total += count;
  for (std::size_t i = 0; i < std::min(total, values.size()); ++i) {
    // A DC symbol is the bit count of the difference that follows, and more than 15 is refused
    // before the table is touched.
    if (values[i] > 15) return false;
  }
  table.fast.fill({});
  return buildCode(counts, values, kDcLookBits, table.code, [&](int code, int length, int size) {
    forEachLookUp(
        code, length, kDcLookBits, [&](std::size_t lookUp, std::uint32_t rest, int spare) {
          DcEntry& entry = table.fast[lookUp];
          // If code and difference both fit, the entry holds the finished value. Otherwise
          // `length` stays 0 and the entry gives only the size and the code's length; both lengths
          // 0 mean the code itself is too long for the look-up.
          if (length + size <= kDcLookBits) {
            entry.length = static_cast<std::uint8_t>(length + size);
            entry.value =
                size == 0 ? 0 : static_cast<std::int16_t>(extend(rest >> (spare - size), size));
          } else {
            entry.value = static_cast<std::int16_t>(size);
            entry.codeLength = static_cast<std::uint8_t>(length);
          }
        });
  });
}

bool buildAcTable(std::span<const std::uint8_t, 16> counts, std::span<const std::uint8_t> values,
                  AcTable& table) {
  table.fast.fill({});
  const bool built =
      buildCode(counts, values, kLookBits, table.code, [&](int code, int length, int symbol) {
        const int size = symbol & 15;
        const int run = symbol >> 4;
        forEachLookUp(
            code, length, kLookBits, [&](std::size_t lookUp, std::uint32_t rest, int spare) {
              AcEntry& entry = table.fast[lookUp];
              // The value bits do not all fit: `length` stays 0, and the entry carries the raw
              // symbol with the code's length in `pairLength`.
              if (length + size > kLookBits) {
                entry.value = static_cast<std::int16_t>(symbol);
                entry.pairLength = static_cast<std::uint8_t>(length);
                return;
              }
              entry.length = entry.pairLength = static_cast<std::uint8_t>(length + size);
              if (size == 0) {
                // Size 0 with run 15 skips 16 zeros; any other run with size 0 ends the block.
                entry.advance = run == 15 ? 16 : kEndOfBlock;
              } else {
                entry.advance = static_cast<std::uint8_t>(run + 1);
                entry.value = static_cast<std::int16_t>(extend(rest >> (spare - size), size));
              }
              entry.second = entry.value;
            });
      });
  if (!built) return false;
  // Pairs: behind a whole coefficient that does not end the block, the one the rest of the
  // look-up bits hold whole.
  const std::array<AcEntry, 1 << kLookBits> single = table.fast;
  for (std::size_t lookUp = 0; lookUp < single.size(); ++lookUp) {
    AcEntry& entry = table.fast[lookUp];
    if (entry.length == 0 || entry.advance == kEndOfBlock) continue;
    // Shifting out the first code brings the next to the front, with zeros moving in behind. The
    // length check below rejects a match that relied on those zeros.
    const AcEntry& next = single[(lookUp << entry.length) & (single.size() - 1)];
    if (next.length == 0 || entry.length + next.length > kLookBits) continue;
    entry.second = next.value;
    entry.pairLength = static_cast<std::uint8_t>(entry.length + next.length);
    entry.secondAdvance = next.advance;
  }
  return true;
}

}  // namespace imaging::jpeg
