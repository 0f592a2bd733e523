/*
 * Picks the PEM bundle for TLS verification. The overload with parameters holds the search and
 * takes its environment and file checks as functions; the plain one supplies getenv and stat.
 */
#include "net/system_roots.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>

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

std::string systemRoots(const std::function<const char*(const char*)>& getEnv,
                        const std::function<bool(const std::string&)>& isFile) {
  // Returned without asking isFile, so a wrong path is not replaced by a bundle from the list.
  if (const char* file = getEnv("SSL_CERT_FILE"); file != nullptr && *file != '\0') return file;
  for (const char* location : kBundleLocations) {
    if (isFile(location)) return location;
  }
  return {};
}

std::string systemRoots() {
  return systemRoots([](const char* name) { return std::getenv(name); },
                     [](const std::string& path) {
                       struct stat info {};
                       // stat follows symbolic links, so a link to a bundle counts while a
                       // directory does not.
                       return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
                     });
}

}  // namespace net
