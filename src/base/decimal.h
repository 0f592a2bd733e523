#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/ascii.h"

// Unsigned numbers as protocols write them (lengths, ports, prefix lengths): decimal digits
// only, no sign, no blanks, no base prefix.
namespace decimal {

constexpr bool isDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!ascii::isDigit(c)) return false;
  }
  return true;
}

// The number `text` writes; nothing for any other text or a number past T's range.
template <std::unsigned_integral T>
std::optional<T> parse(std::string_view text) {
  if (!isDigits(text)) return std::nullopt;
  T value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A TCP port number, 1 to 65535; nothing for any other text.
inline std::optional<std::uint16_t> parsePort(std::string_view text) {
  const std::optional<std::uint16_t> port = parse<std::uint16_t>(text);
  if (!port || *port == 0) return std::nullopt;
  return port;
}

}  // namespace decimal
