#pragma once

#include <functional>
#include <string>

#include "base/environment.h"

namespace net {

// The PEM file of the system's trusted roots on the machine we run on. The libcurl we link may
// have been built on another distribution (the package is built on Debian, runs on Amazon
// Linux), so its compiled-in default can name a file that does not exist here. SSL_CERT_FILE
// wins, as in OpenSSL; then the first existing file of the usual distribution locations.
// Empty when none exists: libcurl's own default applies then.
std::string systemRoots(const Environment& environment,
                        const std::function<bool(const std::string&)>& isFile);

// The same, with the files as they are on this machine.
std::string systemRoots(const Environment& environment);

}  // namespace net
