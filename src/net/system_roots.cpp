#include "net/system_roots.h"

#include <sys/stat.h>

#include <array>

namespace net {

namespace {

// Searched in this order, so the earlier path wins on a machine that has several.
constexpr std::array<const char*, 6> kBundleLocations = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Gentoo, Arch
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Amazon Linux, Fedora, RHEL
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // RHEL 7 and later
    "/etc/ssl/cert.pem",                                  // Alpine
    "/etc/pki/tls/cacert.pem",                            // OpenELEC
};

}  // namespace

std::string systemRoots(const Environment& environment,
                        const std::function<bool(const std::string&)>& isFile) {
  if (std::string file = environment("SSL_CERT_FILE"); !file.empty()) return file;
  for (const char* location : kBundleLocations) {
    if (isFile(location)) return location;
  }
  return {};
}

std::string systemRoots(const Environment& environment) {
  return systemRoots(environment, [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  });
}

}  // namespace net
