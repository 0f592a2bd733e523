/*
 * Finds the TCP port an interface listens on, reading a local endpoint's value as a bare number
 * and letting libcurl's URL parser split any other.
 */
#include "lambda/interface_port.h"

#include <charconv>

#include "net/curl_handles.h"

namespace lambda {

std::optional<std::uint16_t> portNumber(std::string_view text) {
  unsigned int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so the end check is what refuses "80a".
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> interfacePort(const Interface& interface) {
  if (interface.kind == Interface::LocalInvoke) return portNumber(interface.value);
  net::UrlHandle url(curl_url());
  if (!url) return std::nullopt;
  const std::string text = "http://" + interface.value + "/";
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* port = nullptr;
  if (curl_url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) {
    return std::nullopt;
  }
  // curl_url_get allocates the string for its caller, so it needs an owner.
  const net::CurlString owned(port);
  return portNumber(port);
}

}  // namespace lambda
