#include "net/system_roots.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "support/environment.h"

namespace {

struct Machine {
  std::map<std::string, std::string> environment;
  std::set<std::string> files;

  std::string roots() const {
    return net::systemRoots(environmentOf(environment),
                            [this](const std::string& path) { return files.contains(path); });
  }
};

TEST(SystemRoots, PicksTheBundleOfTheMachineItRunsOn) {
  struct Case {
    const char* name;
    Machine machine;
    std::string expected;
  };
  const Case cases[] = {
      {"Debian",
       {{}, {"/etc/ssl/certs/ca-certificates.crt"}},
       "/etc/ssl/certs/ca-certificates.crt"},
      {"Amazon Linux 2023",
       {{}, {"/etc/pki/tls/certs/ca-bundle.crt"}},
       "/etc/pki/tls/certs/ca-bundle.crt"},
      {"both: the first location wins",
       {{}, {"/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/certs/ca-certificates.crt"}},
       "/etc/ssl/certs/ca-certificates.crt"},
      {"SSL_CERT_FILE wins",
       {{{"SSL_CERT_FILE", "/opt/roots.pem"}}, {"/etc/ssl/certs/ca-certificates.crt"}},
       "/opt/roots.pem"},
      {"empty SSL_CERT_FILE is unset",
       {{{"SSL_CERT_FILE", ""}}, {"/etc/ssl/cert.pem"}},
       "/etc/ssl/cert.pem"},
      {"none: libcurl's default", {{}, {}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.machine.roots(), c.expected) << c.name;
}

}  // namespace
