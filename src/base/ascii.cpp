/*
 * Finds control characters in text and writes them out as visible escapes, working byte by byte
 * and looking ahead for the few UTF-8 sequences that count as controls.
 */
#include "base/ascii.h"

#include "base/hex.h"

namespace ascii {

bool hasControlBytes(std::string_view text) {
  for (char c : text) {
    if (isControl(c)) return true;
  }
  return false;
}

std::string escapeControlBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    // Yields 0 past the end, so a sequence cut short matches neither multi-byte case and its bytes
    // are copied.
    const auto next = [&](std::size_t n) {
      return i + n < text.size() ? static_cast<unsigned char>(text[i + n]) : 0u;
    };
    if (byte == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) {
      // A C1 control character (U+0080 to U+009F), which some log readers take for a line end.
      out += "\\u00";
      // The second byte equals the code point here: C2 85 is U+0085. The loop's own increment
      // skips the other byte.
      hex::appendByte(out, static_cast<unsigned char>(next(1)));
      i += 1;
    } else if (byte == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) {
      // LINE SEPARATOR and PARAGRAPH SEPARATOR.
      out += next(2) == 0xa8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (!isControl(c)) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      hex::appendByte(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

}  // namespace ascii
