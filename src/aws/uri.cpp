/*
 * Percent-encodes text byte by byte and resolves dot segments in paths. Both public encoders share
 * one loop and differ only in whether '/' is kept; normalizePath works on the text as it stands
 * and neither decodes nor encodes.
 */
#include "aws/uri.h"

#include <vector>

namespace aws::uri {
namespace {

constexpr bool isUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string encodeKeeping(std::string_view text, bool keepSlash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (isUnreserved(c) || (keepSlash && c == '/')) {
      out.push_back(c);
    } else {
      // Unsigned, since a negative char would index before kDigits. Byte 0xC3 gives 12 and 3, so
      // "%C3".
      const auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kDigits[b >> 4]);
      out.push_back(kDigits[b & 0x0f]);
    }
  }
  return out;
}

}  // namespace

std::string encode(std::string_view text) { return encodeKeeping(text, false); }

std::string encodeS3Key(std::string_view key) { return encodeKeeping(key, true); }

std::string normalizePath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(at, end - at);
    if (segment == "..") {
      // A ".." with nothing left to remove is dropped, so "/../a" gives "/a".
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    at = end + 1;
  }
  std::string out = "/";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(segments[i]);
  }
  // Without the segments check, "/" would come out as "//".
  if (!segments.empty() && path.ends_with('/')) out.push_back('/');
  return out;
}

}  // namespace aws::uri
