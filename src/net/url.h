#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace net {

// A URL as libcurl reads it, and so as a transfer would connect: parsed once here for every
// caller that needs its parts (url_text.h edits a URL's text without parsing it this way).
struct Url {
  std::string scheme;  // lower case
  std::string host;    // an IPv6 address without its brackets
  std::string port;    // the scheme's default when the URL names none
};

// Parses an absolute URL with libcurl's URL API, the path as it is ("/a/../b" stays). An error
// of kind BadInput carries libcurl's reason ("Bad scheme", "Port number was not a decimal
// number between 0 and 65535"), of kind LocalIo a failed allocation; its type is "UrlError",
// which callers replace with their own.
Result<Url> parseUrl(const std::string& text);

// `reference` resolved against the absolute URL `base` (RFC 3986 5.2), any scheme allowed, the
// paths as they are; libcurl's reason when either cannot be read.
Result<std::string> resolveReference(const std::string& base, const std::string& reference);

}  // namespace net
