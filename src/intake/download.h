#pragma once

#include <string>

#include "error.h"

// GETs `url` through the process-wide HTTP client, following redirects, and stores the final
// response's body (gzip content decoded) in `dest`, whatever its status.
Status DownloadImage(const std::string& url, const std::string& dest);

namespace intake {

// Kind of a failed request (bad URL, transport, redirect limit): the error's message reads
// `Get "URL": cause`.
inline constexpr const char* kRequestError = "RequestError";

}  // namespace intake
