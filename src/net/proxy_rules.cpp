/*
 * Decides from the proxy environment variables whether a request goes through a proxy. The
 * exclusion list is cut at commas once, and each entry ends up as a match-everything flag, an
 * address range or a host suffix; an entry that fits none is dropped silently. A lookup picks the
 * proxy by scheme, then tests the host against those three, and an empty result means a direct
 * connection. Entries and looked-up hosts are both lowercased, so matching ignores ASCII case.
 */
#include "net/proxy_rules.h"

#include <arpa/inet.h>

#include <cstring>

#include "base/ascii.h"
#include "base/decimal.h"
#include "net/host_port.h"
#include "net/ip_address.h"

namespace net {
namespace {

// An IP address literal in its binary form; family 0 when `text` is not one.
IpAddress parseAddress(std::string_view text) {
  return IpAddress::parse(text).value_or(IpAddress{});
}

bool isLoopback(std::string_view host) {
  if (ascii::equalsIgnoreCase(host, "localhost")) return true;
  IpAddress a = parseAddress(host);
  if (a.family == AF_INET) return a.bytes[0] == 127;
  if (a.family != AF_INET6) return false;
  static constexpr unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr unsigned char kMappedV4[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a.bytes, kLoopback6, 16) == 0 ||
         (std::memcmp(a.bytes, kMappedV4, 12) == 0 && a.bytes[12] == 127);
}

bool inRange(const IpAddress& a, int family, const unsigned char* network, int prefixBits) {
  if (a.family != family) return false;
  int whole = prefixBits / 8;
  if (std::memcmp(a.bytes, network, static_cast<std::size_t>(whole)) != 0) return false;
  int rest = prefixBits % 8;
  // Also keeps a /128 from reading bytes[16], past the array.
  if (rest == 0) return true;
  auto mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (a.bytes[whole] & mask) == (network[whole] & mask);
}

}  // namespace

ProxyRules ProxyRules::fromEnvironment(const Environment& environment) {
  ProxyRules rules;
  rules.httpProxy_ = firstSet(environment, "HTTP_PROXY", "http_proxy");
  rules.httpsProxy_ = firstSet(environment, "HTTPS_PROXY", "https_proxy");
  std::string noProxy = firstSet(environment, "NO_PROXY", "no_proxy");

  std::string_view rest = noProxy;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string entry = ascii::lowered(ascii::trimBlanks(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    rules.exclude(entry);
  }
  return rules;
}

void ProxyRules::exclude(const std::string& entry) {
  if (entry.empty()) return;
  if (entry == "*") {
    noProxyAll_ = true;
  } else if (std::size_t slash = entry.find('/'); slash != std::string::npos) {
    if (std::optional<AddressRange> range = rangeOf(entry, slash)) ranges_.push_back(*range);
  } else if (std::optional<Exclusion> exclusion = exclusionOf(entry)) {
    exclusions_.push_back(std::move(*exclusion));
  }
}

std::optional<ProxyRules::AddressRange> ProxyRules::rangeOf(std::string_view entry,
                                                            std::size_t slash) {
  const IpAddress network = parseAddress(entry.substr(0, slash));
  const std::optional<unsigned> bits = decimal::parse<unsigned>(entry.substr(slash + 1));
  const unsigned maxBits = network.family == AF_INET ? 32 : 128;
  if (network.family == 0 || !bits || *bits > maxBits) return std::nullopt;
  AddressRange range;
  std::memcpy(range.bytes, network.bytes, sizeof range.bytes);
  range.family = network.family;
  range.prefixBits = static_cast<int>(*bits);
  return range;
}

std::optional<ProxyRules::Exclusion> ProxyRules::exclusionOf(std::string_view entry) {
  // An address literal, maybe bracketed with a port ("[::1]:8080"), or a host with a port.
  std::string host(entry);
  std::string port;
  // Literals are tested first because a bare "::1" would split into host ":" and port "1".
  if (!IpAddress::parse(entry)) {
    const std::optional<HostPort> split = splitHostPort(entry);
    if (!split) return std::nullopt;
    host = split->host;
    port = split->port.value_or("");
  }
  if (host.empty()) return std::nullopt;
  Exclusion exclusion;
  // "*.example.com" and ".example.com" cover subdomains only; "example.com" is stored as
  // ".example.com" with matchesSelf set and covers itself too. The leading dot keeps
  // "badexample.com" from matching.
  if (host.starts_with("*.")) host.erase(0, 1);
  exclusion.matchesSelf = host.front() != '.';
  exclusion.host = exclusion.matchesSelf ? "." + host : host;
  exclusion.port = port;
  return exclusion;
}

bool ProxyRules::reachedDirectly(std::string_view host, std::string_view port) const {
  if (host.empty() || isLoopback(host) || noProxyAll_) return true;
  std::string name = ascii::lowered(host);
  // Names are not resolved: one gives family 0, which no stored range has.
  IpAddress address = parseAddress(name);
  for (const AddressRange& range : ranges_) {
    if (inRange(address, range.family, range.bytes, range.prefixBits)) return true;
  }
  for (const Exclusion& e : exclusions_) {
    // An entry without a port applies to every port; otherwise the ports are compared as text.
    if (!e.port.empty() && e.port != port) continue;
    if (name.ends_with(e.host) || (e.matchesSelf && name == std::string_view(e.host).substr(1))) {
      return true;
    }
  }
  return false;
}

std::string ProxyRules::proxyFor(std::string_view scheme, std::string_view host,
                                 std::string_view port) const {
  const std::string& proxy = scheme == "https" ? httpsProxy_ : httpProxy_;
  if (proxy.empty() || reachedDirectly(host, port)) return {};
  return proxy;
}

}  // namespace net
