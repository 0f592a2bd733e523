#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "net/body_observer.h"

namespace intake {

// GETs `url` through the process-wide HTTP client, following redirects, and stores the final
// response's body (gzip content decoded) in `dest` when its status is a success (2xx). A copy
// that fails part way is removed again. No connection goes to `runtimeInterfacePort` on this
// host: the port of the runtime interface this process is served through. `observer`, if given,
// sees the body as it is written to `dest` (net/body_observer.h).
Status downloadFile(const std::string& url, const std::string& dest,
                    std::optional<std::uint16_t> runtimeInterfacePort,
                    net::BodyObserver* observer = nullptr);

// The port of the runtime interface the environment names (net/runtime_interface.h), which
// DownloadImage keeps away from. Assigned once at start-up, read-only afterwards.
extern std::optional<std::uint16_t> processInterfacePort;

// A failed request (bad URL, transport, redirect limit, a final status outside 2xx) is of type
// net::kRequestError: the error's message reads `Get "URL": cause`, control characters in the
// URL escaped.

// Kind of a failure to create, write or close the copy: "open|write|close <path>: <cause>".
inline constexpr const char* kFileError = "FileError";

}  // namespace intake

// downloadFile kept away from the process's runtime interface (intake::processInterfacePort),
// as the handler calls it.
Status DownloadImage(const std::string& url, const std::string& dest);
// The same, `observer` seeing the picture as it is written (the label request's body is made so).
Status DownloadImage(const std::string& url, const std::string& dest, net::BodyObserver& observer);
