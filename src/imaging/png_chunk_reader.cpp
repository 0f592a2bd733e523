/*
 * Walks a PNG stream forward: the signature, then for each chunk a header, its data in pieces of
 * the caller's choosing, and the stored CRC. The type, length, bytes left and running CRC describe
 * one chunk at a time, and the next header replaces them. A chunk must be finished before the next
 * is begun, or its leftover bytes would be parsed as a header.
 */
#include "imaging/png_chunk_reader.h"

#include <isa-l/crc.h>

#include <array>
#include <cerrno>
#include <string>

#include "imaging/image_error.h"

namespace imaging {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Chunk lengths are 31-bit (ISO/IEC 15948 5.3).
constexpr std::uint32_t kMaxLength = 0x7FFFFFFFu;

std::uint32_t bigEndian32(const std::uint8_t* p) {
  // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
  // fit a signed int.
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool isLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::unexpected<Error> PngChunkReader::failure(std::string_view message) {
  return imageFailure(ErrorKind::BadInput, "png: " + std::string(message));
}

std::unexpected<Error> PngChunkReader::chunkFailure(std::string_view message) const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "png: ";
  // Highest byte first, the order in the file: type 0x49004154 gives "I[00]AT".
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<std::uint8_t>(type_ >> shift);
    if (isLetter(c)) {
      text += static_cast<char>(c);
    } else {
      text += {'[', kHex[c >> 4], kHex[c & 15], ']'};
    }
  }
  text += ": ";
  text += message;
  return imageFailure(ErrorKind::BadInput, std::move(text));
}

Status PngChunkReader::readBytes(std::uint8_t* out, std::size_t size) {
  if (std::fread(out, 1, size, file_) == size) return {};
  // A short count means an error or the end of the file; only the stream's error flag tells them
  // apart.
  if (std::ferror(file_)) {
    return imageFailure(ErrorKind::LocalIo, "png: read error: " + systemErrorText(errno));
  }
  return failure("truncated file: it ends before the IEND chunk");
}

Status PngChunkReader::readSignature() {
  std::array<std::uint8_t, 8> signature{};
  if (auto read = readBytes(signature.data(), signature.size()); !read) return read;
  if (signature == kSignature) return {};
  // A file whose first four bytes match was a PNG once, before a text-mode transfer changed
  // its line ends.
  if (std::equal(kSignature.begin(), kSignature.begin() + 4, signature.begin())) {
    return failure("PNG file corrupted by ASCII conversion");
  }
  return failure("Not a PNG file");
}

Status PngChunkReader::next() {
  std::array<std::uint8_t, 8> header{};
  if (auto read = readBytes(header.data(), header.size()); !read) return read;
  const std::uint32_t length = bigEndian32(header.data());
  if (length > kMaxLength) return failure("PNG unsigned integer out of range");
  type_ = bigEndian32(header.data() + 4);
  length_ = remaining_ = length;
  // The CRC covers the type but not the length, so it starts at the header's fifth byte.
  crc_ = crc32_gzip_refl(0, header.data() + 4, 4);
  for (int i = 4; i < 8; ++i) {
    if (!isLetter(header[static_cast<std::size_t>(i)])) return chunkFailure("invalid chunk type");
  }
  return {};
}

Status PngChunkReader::read(std::span<std::uint8_t> out) {
  if (auto read = readBytes(out.data(), out.size()); !read) return read;
  // Needs out.size() <= remaining_, or the unsigned count would wrap and finish() would skip far
  // too much.
  remaining_ -= static_cast<std::uint32_t>(out.size());
  crc_ = crc32_gzip_refl(crc_, out.data(), out.size());
  return {};
}

Status PngChunkReader::finish() {
  std::array<std::uint8_t, 8192> skipped;
  while (remaining_ > 0) {
    // 20000 bytes left go as 8192, 8192 and 3616.
    const std::size_t size = std::min<std::size_t>(remaining_, skipped.size());
    if (auto read = this->read(std::span(skipped.data(), size)); !read) return read;
  }
  std::array<std::uint8_t, 4> stored{};
  // Not through read(), which would count these four bytes as chunk data and change crc_ before
  // the comparison.
  if (auto read = readBytes(stored.data(), stored.size()); !read) return read;
  if (bigEndian32(stored.data()) != crc_) return chunkFailure("CRC error");
  return {};
}

}  // namespace imaging
