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
  for (char c : text) {
    if (!isControl(c)) {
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
