#include "app/base_name.h"

#include "net/url_text.h"

std::string baseName(std::string_view image) {
  if (image.empty()) return ".";
  std::size_t end = image.size();
  while (end > 0 && image[end - 1] == '/') --end;
  if (end == 0) return "/";
  const std::size_t slash = image.rfind('/', end - 1);
  const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
  std::string name(image.substr(begin, end - begin));
  // With an empty path the last element is the authority, user information and all.
  if (const std::optional<net::TextRange> password = net::passwordRange(image);
      password && password->begin >= begin && password->begin + password->length <= end) {
    name.replace(password->begin - begin, password->length, "***");
  }
  return name;
}
