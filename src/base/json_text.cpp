#include "base/json_text.h"

#include <cstdint>

#include "base/hex.h"
#include "base/utf8.h"

namespace json_text {

namespace {

void appendByteEscape(std::string& out, unsigned char b) {
  out += "\\u00";
  hex::appendByte(out, b);
}

// Appends the character at text[at] (a well-formed UTF-8 sequence, or one byte that is not part
// of one) as appendString writes it; gives the number of bytes it took from `text`.
std::size_t appendCharacter(std::string& out, std::string_view text, std::size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  if (b < 0x80) {
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
        appendByteEscape(out, b);
        break;
      default:
        if (b < 0x20) {
          appendByteEscape(out, b);
        } else {
          out += static_cast<char>(b);
        }
    }
    return 1;
  }
  const std::size_t n = utf8::sequenceLength(text, at);
  if (n == 0) {
    out += "\\ufffd";
    return 1;
  }
  const std::string_view sequence = text.substr(at, n);
  if (sequence == "\xE2\x80\xA8") {
    out += "\\u2028";
  } else if (sequence == "\xE2\x80\xA9") {
    out += "\\u2029";
  } else {
    out += sequence;
  }
  return n;
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) i += appendCharacter(out, text, i);
  out += '"';
}

std::size_t encodedSize(std::string_view text) { return quotedPrefix(text, SIZE_MAX).encodedSize; }

QuotedPrefix quotedPrefix(std::string_view text, std::size_t budget) {
  // Each character is written into a scratch string no longer than one escape, so measuring
  // follows exactly the rule appendString writes by.
  std::string scratch;
  QuotedPrefix prefix;
  for (std::size_t i = 0; i < text.size();) {
    scratch.clear();
    const std::size_t taken = appendCharacter(scratch, text, i);
    if (scratch.size() > budget - prefix.encodedSize) break;
    prefix.encodedSize += scratch.size();
    i += taken;
    prefix.length = i;
  }
  return prefix;
}

std::string quote(std::string_view text) {
  std::string out;
  appendString(out, text);
  return out;
}

}  // namespace json_text
