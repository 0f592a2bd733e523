#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "net/curl_handles.h"
#include "net/http_client.h"
#include "net/proxy_rules.h"
#include "net/this_host.h"

namespace net {

// An error of type kTransportError and kind Transient, as the client gives for whatever stops an
// exchange.
Error transportError(std::string message);

// An error of type kTransportError that another attempt would meet again, for the reason `kind`
// gives (the retry policy decides by the kind, not the type).
Error lastingTransportError(ErrorKind kind, std::string message);

// One exchange on one easy handle: its options, the response it collects and the bound on
// its connection set-up. Lives at a fixed address while libcurl holds pointers to it.
class Transfer {
 public:
  using Clock = std::chrono::steady_clock;

  Transfer(const Request& request, EasyHandle easy);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Sets every option; an error (a URL libcurl cannot parse, an unsupported scheme) means the
  // transfer cannot start.
  Status prepare(const Settings& settings, CURLSH* share);

  CURL* easy() const { return easy_.get(); }

  // Marks the moment the transfer was handed to the multi handle.
  void started(Clock::time_point now) { started_ = now; }

  // The instant the connection set-up in progress runs out of time; nothing once the
  // connection is ready for the request (fresh or reused). `now` dates what it observes.
  std::optional<Clock::time_point> setUpDeadline(const Settings& settings, Clock::time_point now);

  // The error for a set-up that went past its deadline.
  Error setUpTimeout(const Settings& settings) const;

  Result<Response> finish(CURLcode code);

  EasyHandle release() { return std::move(easy_); }

 private:
  static size_t onHeaderLine(char* data, size_t size, size_t count, void* self);
  static size_t onBodyPiece(char* data, size_t size, size_t count, void* self);
  static size_t onReadBody(char* data, size_t size, size_t count, void* self);
  static int onSeekBody(void* self, curl_off_t offset, int origin);
  static int onConnectionReady(void* self, char*, char*, int, int);
  static curl_socket_t onOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);

  // The jobs of prepare(): which URL and which proxy (the proxy, "" for none), the options of
  // the connection, the method and body, the header list, and the callbacks.
  Result<std::string> choosePeer(const Settings& settings);
  void setConnectionOptions(const Settings& settings, const std::string& proxy, CURLSH* share);
  void setMethodAndBody();
  Status setHeaders();
  void setCallbacks();

  bool headerLine(std::string_view line);
  bool bodyPiece(std::string_view piece);
  // Why a connection to `peer` must not be used, if it must not.
  std::optional<Error> refusal(const SocketAddress& peer) const;
  bool requestSent() const;

  // A proxied request's target, as far as it matters for the runtime interface's port.
  struct ProxiedTarget {
    std::string hostPort;
    bool onGuardedPort;
    bool addressOfThisHost;  // an address literal that leads back to this host
  };

  const Request& request_;
  EasyHandle easy_;
  HeaderList headers_;
  Response response_;
  ResponseHeadReader head_;
  bool https_ = false;  // the scheme prepare() found, so the poll loop need not parse the URL
  std::uint64_t bodyOffset_ = 0;  // where the read callback goes on in request_.bodySource
  bool connectionReady_ = false;
  // Sockets opened for this transfer's connection attempts, to see when TCP has connected:
  // libcurl 7.88 dates its connect time only once TLS is done as well.
  std::vector<curl_socket_t> sockets_;
  std::optional<Clock::time_point> tcpConnectedAt_;
  std::optional<Error> callbackError_;
  std::optional<Error> refusal_;  // the last connection refused for the runtime interface's sake
  std::optional<ProxiedTarget> proxiedTarget_;
  Clock::time_point started_;
  char errorText_[CURL_ERROR_SIZE] = {};
};

}  // namespace net
