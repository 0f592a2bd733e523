#include "lambda/interface_port.h"

#include "base/decimal.h"
#include "net/curl_handles.h"

namespace lambda {

std::optional<std::uint16_t> interfacePort(const Interface& interface) {
  if (interface.kind == Interface::LocalInvoke) return decimal::parsePort(interface.value);
  net::UrlHandle url(curl_url());
  if (!url) return std::nullopt;
  const std::string text = "http://" + interface.value + "/";
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* port = nullptr;
  if (curl_url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) {
    return std::nullopt;
  }
  const net::CurlString owned(port);
  return decimal::parsePort(port);
}

}  // namespace lambda
