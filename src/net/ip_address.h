#pragma once

#include <sys/socket.h>

#include <optional>
#include <string_view>

namespace net {

// An IP address literal in its binary form, network byte order: what the proxy exclusions and
// the checks for addresses of this host compare.
struct IpAddress {
  int family = 0;  // AF_INET or AF_INET6
  unsigned char bytes[16] = {};

  // Dotted-quad IPv4 or IPv6 text as inet_pton reads it ("127.0.0.1", "::ffff:127.0.0.1"),
  // without brackets or port; nothing for a name or any other text.
  static std::optional<IpAddress> parse(std::string_view text);
};

}  // namespace net
