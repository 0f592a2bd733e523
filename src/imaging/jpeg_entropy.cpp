#include "imaging/jpeg_entropy.h"

#include <cstring>

namespace imaging::jpeg {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

}  // namespace

const std::array<std::uint8_t, 80> kNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

BitReader::BitReader(std::FILE* file, long offset)
    : file_(file), buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)) {
  if (std::fseek(file_, offset, SEEK_SET) != 0) endOfFile_ = stopped_ = true;
  position_ = end_ = buffer_.get();
}

int BitReader::nextByte() {
  if (position_ == end_) {
    if (endOfFile_) return -1;
    const std::size_t count = std::fread(buffer_.get(), 1, kBufferSize, file_);
    if (count == 0) {
      endOfFile_ = stopped_ = true;
      return -1;
    }
    position_ = buffer_.get();
    end_ = position_ + count;
  }
  return *position_++;
}

int BitReader::byte() { return nextByte(); }

void BitReader::refill() {
  while (bits_ <= 56) {
    if (stopped_) {
      bits_ += 8;
      zeroBits_ += 8;
      continue;
    }
    if (end_ - position_ >= 8) {
      std::uint64_t bytes;
      std::memcpy(&bytes, position_, sizeof bytes);
      bytes = __builtin_bswap64(bytes);
      if (!hasFfByte(bytes)) {
        const int count = (64 - bits_) >> 3;
        accumulator_ |= (bytes >> (64 - 8 * count)) << (64 - 8 * count - bits_);
        position_ += count;
        bits_ += 8 * count;
        continue;
      }
    }
    int c = nextByte();
    if (c == 0xFF) {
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
  garbage = realBits() >= 8;
  accumulator_ = 0;
  bits_ = zeroBits_ = 0;
  if (marker_ != 0) {
    const int marker = marker_;
    marker_ = 0;
    return marker;
  }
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
  stopped_ = endOfFile_;
}

bool buildHuffmanTable(std::span<const std::uint8_t, 16> counts,
                       std::span<const std::uint8_t> values, bool dc, HuffmanTable& table) {
  std::size_t total = 0;
  for (std::uint8_t count : counts) total += count;
  if (total > 256 || total > values.size()) return false;
  std::copy(values.begin(), values.begin() + static_cast<long>(total), table.values.begin());
  if (dc) {
    for (std::size_t i = 0; i < total; ++i) {
      if (values[i] > 15) return false;
    }
  }
  table.fast.fill({});
  std::int32_t code = 0;
  std::size_t index = 0;
  for (int length = 1; length <= 16; ++length) {
    const int count = counts[length - 1];
    table.valueOffset[length] = static_cast<std::int32_t>(index) - code;
    for (int i = 0; i < count; ++i, ++index, ++code) {
      // No code may be all ones, nor longer than its length.
      if (code >= (1 << length) - 1) return false;
      if (length > kLookBits) continue;
      const std::uint8_t symbol = values[index];
      const int size = symbol & 15;
      const int run = symbol >> 4;
      FastEntry entry;
      if (length + size <= kLookBits) {
        entry.length = static_cast<std::uint8_t>(length + size);
        if (dc) {
          entry.advance = 0;
        } else if (size == 0) {
          entry.advance = run == 15 ? 16 : 0;
        } else {
          entry.advance = static_cast<std::uint8_t>(run + 1);
        }
      } else {
        entry.length = static_cast<std::uint8_t>(length | kSymbolOnly);
        entry.value = symbol;
      }
      // Every look-up whose leading bits are this code.
      const int spare = kLookBits - length;
      for (int fill = 0; fill < (1 << spare); ++fill) {
        FastEntry& slot = table.fast[std::size_t(code) << spare | std::size_t(fill)];
        slot = entry;
        if (!(entry.length & kSymbolOnly) && size != 0) {
          const auto bits = static_cast<std::uint32_t>(fill >> (spare - size));
          slot.value = static_cast<std::int16_t>(extend(bits, size));
        }
      }
    }
    table.maxCode[length] = count == 0 ? -1 : code - 1;
    code <<= 1;
  }
  // Pairs: behind a whole AC coefficient, the one the rest of the look-up bits hold whole.
  if (!dc) {
    const std::array<FastEntry, 1 << kLookBits> single = table.fast;
    for (std::size_t lookUp = 0; lookUp < single.size(); ++lookUp) {
      FastEntry& entry = table.fast[lookUp];
      if (entry.length == 0 || (entry.length & kSymbolOnly) || entry.advance == 0) continue;
      const int rest = kLookBits - entry.length;
      const FastEntry& next = single[(lookUp << entry.length) & (single.size() - 1)];
      if (next.length == 0 || (next.length & kSymbolOnly) || next.length > rest) continue;
      entry.second = next.value;
      entry.secondLength = next.length;
      entry.secondAdvance = next.advance;
    }
  }
  return true;
}

}  // namespace imaging::jpeg
