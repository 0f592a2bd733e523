#pragma once

#include <optional>
#include <string_view>

namespace net {

// An authority's host and port as written (RFC 3986 3.2.2): "host", "host:port", "[v6]" and
// "[v6]:port", the brackets taken off. The port is nothing without a ':', and may be empty
// after one ("host:"); it is not checked to be a number. Nothing for a '[' that is not closed or
// anything but ":port" after its ']'. An IPv6 address without brackets splits at its last ':',
// as any host would: callers that take bare IPv6 literals check for one first.
struct HostPort {
  std::string_view host;
  std::optional<std::string_view> port;
  bool bracketed = false;
};

std::optional<HostPort> splitHostPort(std::string_view authority);

}  // namespace net
