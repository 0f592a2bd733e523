#pragma once

#include <string>

#include "base/error.h"

// GETs `url` through the process-wide HTTP client, following redirects, and stores the final
// response's body (gzip content decoded) in `dest` when its status is a success (2xx). A copy
// that fails part way is removed again. No connection goes to the port of the runtime
// interface the environment names (AWS_LAMBDA_RUNTIME_API, _LAMBDA_SERVER_PORT) on this host.
Status DownloadImage(const std::string& url, const std::string& dest);

namespace intake {

// Kind of a failed request (bad URL, transport, redirect limit, a final status outside 2xx):
// the error's message reads `Get "URL": cause`, control characters in the URL escaped.
inline constexpr const char* kRequestError = "RequestError";

// Kind of a failure to create, write or close the copy: "open|write|close <path>: <cause>".
inline constexpr const char* kFileError = "FileError";

}  // namespace intake
