#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Standard Base64 with padding and no line breaks (RFC 4648 section 4).
namespace base64 {

std::string encode(std::span<const unsigned char> bytes);
std::string encode(std::string_view bytes);
// Appends the encoding to `out`, for building a body without a second copy.
void append(std::string& out, std::string_view bytes);

// The length of the encoding of `bytes` bytes: 4 for each group of 3, the last one padded.
constexpr std::uint64_t encodedLength(std::uint64_t bytes) { return (bytes + 2) / 3 * 4; }

}  // namespace base64
