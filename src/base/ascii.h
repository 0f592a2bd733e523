#pragma once

#include <string>
#include <string_view>

// Byte-wise ASCII helpers: <cctype> depends on the locale and is undefined for negative chars.
namespace ascii {

// A control character: a byte below 0x20, or 0x7F.
constexpr bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A byte of the 7-bit set: 0x00 to 0x7F, on either signedness of char.
constexpr bool isAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }

constexpr char toUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char toLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = toLower(c);
  return out;
}

constexpr bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (toLower(a[i]) != toLower(b[i])) return false;
  }
  return true;
}

// Optional whitespace, OWS of RFC 9110 5.6.3.
constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }

constexpr std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Whether `s` may stand in a header field value: no control byte but HTAB (RFC 9110 5.5), so
// a value can neither end its line nor smuggle in another field.
constexpr bool isFieldText(std::string_view s) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && c != '\t') || b == 0x7F) return false;
  }
  return true;
}

// A line without the blanks and line-end bytes around it: a header line or an error text as
// libcurl hands it over, a line of a file written with CRLF line ends.
constexpr bool isLinePadding(char c) { return isBlank(c) || c == '\r' || c == '\n'; }

constexpr std::string_view trimLine(std::string_view s) {
  while (!s.empty() && isLinePadding(s.front())) s.remove_prefix(1);
  while (!s.empty() && isLinePadding(s.back())) s.remove_suffix(1);
  return s;
}

// Whether the text holds a control character.
bool hasControlBytes(std::string_view text);

// The text with its control characters written out, so that outside text can neither start nor
// forge a log line: "\n", "\r", "\t", and "\xhh" (two lower-case hex digits) for the other bytes
// below 0x20 and for 0x7F; in UTF-8, the C1 controls (U+0080 to U+009F) and U+2028, U+2029 as
// "\u0085", "\u2028" (lower-case hex digits). Every other byte, backslashes and bytes that are
// not UTF-8 included, is unchanged.
std::string escapeControlBytes(std::string_view text);

}  // namespace ascii
