#pragma once

#include <span>
#include <string>
#include <string_view>

// Hexadecimal digits, byte by byte.
namespace hex {

inline constexpr char kLowerDigits[] = "0123456789abcdef";
inline constexpr char kUpperDigits[] = "0123456789ABCDEF";

// Appends the byte's two digits, high nibble first, from `digits` (kLowerDigits or kUpperDigits).
inline void appendByte(std::string& out, unsigned char byte, const char* digits = kLowerDigits) {
  out += digits[byte >> 4];
  out += digits[byte & 0x0f];
}

// The bytes as lower-case digits, two per byte.
std::string lower(std::span<const unsigned char> bytes);

// The value of one digit of either case; -1 for any other byte.
constexpr int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace hex
