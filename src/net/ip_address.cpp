#include "net/ip_address.h"

#include <arpa/inet.h>

#include <string>

namespace net {

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  const std::string s(text);  // inet_pton reads up to a NUL
  IpAddress address;
  for (int family : {AF_INET, AF_INET6}) {
    if (::inet_pton(family, s.c_str(), address.bytes) == 1) {
      address.family = family;
      return address;
    }
  }
  return std::nullopt;
}

}  // namespace net
