#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "net/http_head.h"
#include "net/proxy_rules.h"

namespace net {

struct Response : ResponseHead {
  std::string body;  // empty when the request streamed its body to `onBody`
};

// A request body read by offset, for bodies too large to hold: every attempt, and every resend
// libcurl makes on its own (a reused connection that was closed), reads it again from the start.
class BodySource {
 public:
  virtual ~BodySource() = default;

  // The body's length in bytes, sent as Content-Length.
  virtual std::uint64_t size() const = 0;

  // Exactly `into.size()` bytes from `offset`; never asked for bytes past size(). An error
  // stops the transfer with that error.
  virtual Status read(std::uint64_t offset, std::span<char> into) const = 0;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string_view body;  // sent as given; the caller keeps it alive for the transfer
  // Read as it is sent instead of `body` when set; the caller keeps it alive for the transfer.
  const BodySource* bodySource = nullptr;

  // The port of this host's runtime interface, which this exchange must never reach: a
  // connection to it at an address that leads back to this host (see net/this_host.h) is
  // refused before it is made, and a proxy on this host is not asked for any host at it.
  std::optional<std::uint16_t> runtimeInterfacePort;

  // Optional streaming of the response: `onHead` runs once the final (non-1xx) head has
  // arrived, `onBody` for each piece of the body. An error from either aborts the transfer
  // and is what `perform` gives back.
  std::function<Status(const ResponseHead&)> onHead;
  std::function<Status(std::span<const std::byte>)> onBody;
};

// Error types the client gives: a transport failure that may pass on another attempt (kind
// Transient), and one that another attempt would meet again (a scheme other than http and https,
// a URL without a host or that cannot be parsed: BadInput; a peer whose certificate does not
// verify: Refused). A failure libcurl reported carries its CURLcode.
inline constexpr std::string_view kTransportError = "TransportError";

// The type of a request that failed as a whole, as its callers report it: the download's (bad
// URL, transport, redirect limit) and an AWS call's once its retries are spent.
inline constexpr const char* kRequestError = "RequestError";

struct Settings {
  std::string caBundle;  // PEM file for TLS verification; empty means libcurl's default
  ProxyRules proxies;    // none unless set
  // Bounds on connection set-up, the only time limits the client has.
  std::chrono::milliseconds connectTimeout{30'000};       // name lookup and TCP connect
  std::chrono::milliseconds tlsHandshakeTimeout{10'000};  // from TCP connected to TLS done
};

// The settings start-up takes from the environment: its proxies, and `caBundle` or else the
// system's roots (see system_roots.h).
Settings settingsFrom(const Environment& environment, std::string caBundle);

// The process-wide HTTP client: one connection cache, DNS cache and TLS session cache shared
// by the download and every AWS request. Bodies are never decoded (no Content-Encoding
// handling), redirects are never followed, and nothing but connection set-up has a time limit.
class HttpClient {
 public:
  static HttpClient& process();

  void configure(Settings settings);

  // One exchange. A response of any status is a success; only transport failures are errors.
  Result<Response> perform(const Request& request);

  // Several exchanges at once over the shared connections; results in the order of requests.
  std::vector<Result<Response>> performAll(std::span<const Request> requests);

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

 private:
  HttpClient();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace net
