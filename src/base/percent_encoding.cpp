/*
 * Works byte by byte in one pass, so a two-byte UTF-8 letter becomes two escapes. Both encoders
 * share one loop and differ only in whether '/' is kept.
 */
#include "base/percent_encoding.h"

#include "base/ascii.h"
#include "base/hex.h"

namespace percent {
namespace {

constexpr bool isUnreserved(char c) {
  return ascii::isAlpha(c) || ascii::isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

std::string encodeKeeping(std::string_view text, bool keepSlash) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (isUnreserved(c) || (keepSlash && c == '/')) {
      out.push_back(c);
    } else {
      out.push_back('%');
      hex::appendByte(out, static_cast<unsigned char>(c), hex::kUpperDigits);
    }
  }
  return out;
}

}  // namespace

std::string encode(std::string_view text) { return encodeKeeping(text, false); }

std::string encodeKeepingSlashes(std::string_view text) { return encodeKeeping(text, true); }

std::string decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: for "%41", i + 2 is 2, below the size 3, while a
    // trailing "%4" is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex::digitValue(text[i + 1]);
      const int low = hex::digitValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        // Skips the digits, so decoded output is not decoded again: "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace percent
