#include "base/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace base64 {
namespace {

void append(std::string& out, std::span<const unsigned char> bytes) {
  // EVP_EncodeBlock takes an int length; encode in whole 3-byte groups so chunks join cleanly.
  constexpr std::size_t kChunk = 3 * (std::size_t{1} << 20);
  const std::size_t start = out.size();
  // The room is written over by the encoder, so it is not zeroed first (a picture's encoding
  // is megabytes); the extra byte takes the NUL EVP_EncodeBlock puts after its output.
  out.resize_and_overwrite(start + encodedLength(bytes.size()) + 1, [&](char* data, std::size_t) {
    std::size_t written = start;
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
      const std::size_t n = std::min(kChunk, bytes.size() - at);
      written +=
          static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(data + written),
                                                   bytes.data() + at, static_cast<int>(n)));
    }
    return written;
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
