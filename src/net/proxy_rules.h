#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"

namespace net {

// Which proxy, if any, a request goes through, from the conventional environment variables.
// libcurl's own lookup differs (it prefers the lower-case names, never reads HTTP_PROXY and
// honours ALL_PROXY), so the client decides here and hands libcurl the answer.
class ProxyRules {
 public:
  // HTTPS_PROXY/https_proxy, HTTP_PROXY/http_proxy and NO_PROXY/no_proxy; of each pair the
  // first non-empty one counts, upper case first.
  static ProxyRules fromEnvironment(const Environment& environment);

  // The proxy for a request to `host` (an IPv6 address without brackets) on `port` over
  // `scheme` ("http" or "https"); empty for a direct connection.
  std::string proxyFor(std::string_view scheme, std::string_view host, std::string_view port) const;

 private:
  struct Exclusion {
    std::string host;  // lower case; a leading '.' matches sub-domains only
    bool matchesSelf = false;
    std::string port;  // empty: any port
  };
  struct AddressRange {
    unsigned char bytes[16] = {};
    int family = 0;
    int prefixBits = 0;
  };

  // Takes one NO_PROXY entry, lower case and trimmed: "*", a range ("10.0.0.0/8"), or a host
  // ("host", ".domain", "*.domain", each maybe with ":port"; "[::1]:8080"). An entry that is
  // none of these is passed over.
  void exclude(const std::string& entry);
  static std::optional<AddressRange> rangeOf(std::string_view entry, std::size_t slash);
  static std::optional<Exclusion> exclusionOf(std::string_view entry);

  bool reachedDirectly(std::string_view host, std::string_view port) const;

  std::string httpProxy_;
  std::string httpsProxy_;
  bool noProxyAll_ = false;
  std::vector<Exclusion> exclusions_;
  std::vector<AddressRange> ranges_;
};

}  // namespace net
