/*
 * Normalises a path by splitting it at '/' and keeping the surviving segments on a stack, so
 * "/a/./b//../c/" becomes "/a/c/".
 */
#include "aws/uri.h"

#include <vector>

namespace aws::uri {

std::string normalizePath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(at, end - at);
    if (segment == "..") {
      // A ".." at the root has nothing to remove and is dropped.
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
  // Without segments the result is already "/", and a second slash would be wrong.
  if (!segments.empty() && path.ends_with('/')) out.push_back('/');
  return out;
}

}  // namespace aws::uri
