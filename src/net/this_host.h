#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Which socket addresses lead back to this host, for keeping a connection away from a local
// service whatever name or redirect it was reached through.
namespace net {

// An AF_INET or AF_INET6 address with its port.
struct SocketAddress {
  sockaddr_storage storage{};

  static std::optional<SocketAddress> from(const sockaddr* address, socklen_t length);
  // A numeric address as libcurl reports a connection's peer ("127.0.0.1", "::1").
  static std::optional<SocketAddress> fromText(std::string_view ip, int port);

  std::uint16_t port() const;
  // "127.0.0.1:9001", "[::1]:9001".
  std::string text() const;
};

// Whether connecting to `address` reaches this host: a loopback address (127.0.0.0/8, ::1),
// an unspecified one (0.0.0.0 and ::, which Linux connects to the host itself), the
// IPv4-mapped form of these, or an address of one of the host's interfaces as getifaddrs
// lists them now.
bool reachesThisHost(const SocketAddress& address);

// The same for a host as a URL names it, when it is an address literal ("127.0.0.2",
// "::ffff:127.0.0.1"); a name is never looked up, so it gives false.
bool literalReachesThisHost(std::string_view host);

}  // namespace net
