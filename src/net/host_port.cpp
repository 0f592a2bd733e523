/*
 * Splits an authority into views of the caller's text without copying, so the result is valid only
 * while that text is.
 */
#include "net/host_port.h"

namespace net {

std::optional<HostPort> splitHostPort(std::string_view authority) {
  HostPort split;
  std::string_view rest;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    split.host = authority.substr(1, close - 1);
    split.bracketed = true;
    rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
  } else {
    const std::size_t colon = authority.rfind(':');
    split.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) rest = authority.substr(colon);
  }
  // `rest` still holds its ':', so "host:" gives an empty port and "host" none.
  if (!rest.empty()) split.port = rest.substr(1);
  return split;
}

}  // namespace net
