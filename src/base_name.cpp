/*
 * Gives the last component of a path, ignoring trailing slashes: "a/b//" gives "b".
 */
#include "base_name.h"

std::string baseName(std::string_view image) {
  if (image.empty()) return ".";
  while (!image.empty() && image.back() == '/') image.remove_suffix(1);
  // Only slashes were given; empty input has already returned ".".
  if (image.empty()) return "/";
  if (const std::size_t slash = image.rfind('/'); slash != std::string_view::npos) {
    image.remove_prefix(slash + 1);
  }
  return std::string(image);
}
