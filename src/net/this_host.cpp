#include "net/this_host.h"

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <cstring>
#include <memory>

#include "net/ip_address.h"

namespace net {
namespace {

// getifaddrs allocates a linked list that only freeifaddrs may release; the deleter does so on
// every return path.
struct InterfaceListDeleter {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};
using InterfaceList = std::unique_ptr<ifaddrs, InterfaceListDeleter>;

// An IPv4 address in network byte order, or the one an IPv4-mapped IPv6 address stands for
// (RFC 4291 2.5.5.2): a socket connects to the IPv4 host either way.
std::optional<in_addr> ipv4Of(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET) return reinterpret_cast<const sockaddr_in&>(storage).sin_addr;
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr;
  if (!IN6_IS_ADDR_V4MAPPED(&v6)) return std::nullopt;
  in_addr v4{};
  // The IPv4 address fills the last 4 of the 16 bytes and is already in network order, so it is
  // copied unswapped.
  std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
  return v4;
}

bool isLocalIpv4(in_addr address) {
  const std::uint32_t host = ntohl(address.s_addr);
  return (host >> 24) == 127 || host == INADDR_ANY;
}

bool isLocalIpv6(const in6_addr& address) {
  return IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_UNSPECIFIED(&address);
}

// The caller passes either v4 or v6 and leaves the other empty. The list is fetched on each call,
// so addresses added or removed since the last one are seen. A failed getifaddrs gives false, the
// same as no match.
bool isInterfaceAddress(const std::optional<in_addr>& v4, const in6_addr* v6) {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return false;
  const InterfaceList list(raw);
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    const sockaddr* own = entry->ifa_addr;
    // An interface without an address has a null ifa_addr.
    if (own == nullptr) continue;
    if (v4 && own->sa_family == AF_INET &&
        reinterpret_cast<const sockaddr_in*>(own)->sin_addr.s_addr == v4->s_addr) {
      return true;
    }
    if (v6 != nullptr && own->sa_family == AF_INET6 &&
        IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6*>(own)->sin6_addr, v6)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<SocketAddress> SocketAddress::from(const sockaddr* address, socklen_t length) {
  SocketAddress out;
  if (address == nullptr) return std::nullopt;
  // The length is checked before copying, so a short buffer is never read past its end.
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    std::memcpy(&out.storage, address, sizeof(sockaddr_in));
    return out;
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    std::memcpy(&out.storage, address, sizeof(sockaddr_in6));
    return out;
  }
  return std::nullopt;
}

std::optional<SocketAddress> SocketAddress::fromText(std::string_view ip, int port) {
  const std::optional<IpAddress> parsed = IpAddress::parse(ip);
  if (!parsed || port < 0 || port > 65535) return std::nullopt;
  SocketAddress out;
  if (parsed->family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(out.storage);
    v4.sin_family = AF_INET;
    std::memcpy(&v4.sin_addr, parsed->bytes, sizeof v4.sin_addr);
    v4.sin_port = htons(static_cast<std::uint16_t>(port));
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(out.storage);
    v6.sin6_family = AF_INET6;
    std::memcpy(&v6.sin6_addr, parsed->bytes, sizeof v6.sin6_addr);
    v6.sin6_port = htons(static_cast<std::uint16_t>(port));
  }
  return out;
}

std::uint16_t SocketAddress::port() const {
  if (storage.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(storage).sin_port);
  }
  // A family other than AF_INET is read as IPv6, which holds for addresses made by from and
  // fromText.
  return ntohs(reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
}

std::string SocketAddress::text() const {
  char ip[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(storage).sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(port());
  }
  ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr, ip, sizeof ip);
  // The brackets separate the address from the port: "[::1]:80", where "::1:80" would read as
  // another address.
  return "[" + std::string(ip) + "]:" + std::to_string(port());
}

bool reachesThisHost(const SocketAddress& address) {
  if (const std::optional<in_addr> v4 = ipv4Of(address.storage)) {
    return isLocalIpv4(*v4) || isInterfaceAddress(v4, nullptr);
  }
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(address.storage).sin6_addr;
  return isLocalIpv6(v6) || isInterfaceAddress(std::nullopt, &v6);
}

bool literalReachesThisHost(std::string_view host) {
  const std::optional<SocketAddress> address = SocketAddress::fromText(host, 0);
  return address && reachesThisHost(*address);
}

}  // namespace net
