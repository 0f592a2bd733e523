#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "base/error.h"

namespace imaging {

// A chunk type as its four bytes read big-endian ("IHDR" is 0x49484452).
constexpr std::uint32_t pngChunkType(const char (&name)[5]) {
  return std::uint32_t{static_cast<std::uint8_t>(name[0])} << 24 |
         std::uint32_t{static_cast<std::uint8_t>(name[1])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(name[2])} << 8 |
         std::uint32_t{static_cast<std::uint8_t>(name[3])};
}

// Critical chunks have an upper-case first letter (ISO/IEC 15948 5.4).
constexpr bool isCriticalChunk(std::uint32_t type) { return (type & 0x20000000u) == 0; }

// Reads a PNG file's signature and chunks in order, computing each chunk's CRC over its type and
// data as they are read and checking it when the chunk is finished. Its failures word what they
// found as libpng words the same faults ("png: IDAT: CRC error"), so a file fails with the same
// text whichever reader took it.
class PngChunkReader {
 public:
  explicit PngChunkReader(std::FILE* file) : file_(file) {}

  Status readSignature();

  // Reads the next chunk's length and type; the previous chunk must be finished.
  Status next();
  std::uint32_t type() const { return type_; }
  std::uint32_t length() const { return length_; }
  // Bytes of the current chunk's data not yet read.
  std::uint32_t remaining() const { return remaining_; }

  // Reads the next out.size() bytes of the current chunk's data (at most remaining()).
  Status read(std::span<std::uint8_t> out);
  // Skips what is left of the chunk's data and checks its CRC.
  Status finish();

  // "png: " and the message, as libpng's own errors read.
  static std::unexpected<Error> failure(std::string_view message);
  // "png: TYPE: " and the message, for a fault in the current chunk; bytes of the type that are
  // not letters are written as [XX] in hex.
  std::unexpected<Error> chunkFailure(std::string_view message) const;

 private:
  Status readBytes(std::uint8_t* out, std::size_t size);

  std::FILE* file_;
  std::uint32_t type_ = 0;
  std::uint32_t length_ = 0;
  std::uint32_t remaining_ = 0;
  std::uint32_t crc_ = 0;
};

}  // namespace imaging
