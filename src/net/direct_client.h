#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "net/curl_handles.h"
#include "net/http_client.h"

namespace net {

// Exchanges with a service on this host (the Runtime API) over a handle of its own: no proxy,
// no time limit, a fresh connection per exchange. libcurl silently sends a request again when a
// kept-alive connection turns out to be dead, which would repeat a POST (RFC 9110 9.2.2) and
// hide a failed exchange; a connection of its own per exchange, on the loopback, costs a few
// tens of microseconds.
class DirectClient {
 public:
  DirectClient();

  // What one exchange gave: the final head when one arrived, the body as far as it came, and
  // the transport failure, if any, with libcurl's text (trimmed) and code. Without a head there
  // is always a failure; a failure after the head leaves both set.
  struct Outcome {
    std::optional<ResponseHead> head;
    std::string body;
    std::optional<Error> failure;
  };

  // `request.method` is "GET" or "POST"; headers go out as given (an empty value as "Name;"),
  // without libcurl's "Expect: 100-continue"; the body of a POST is `request.body`.
  Outcome exchange(const Request& request);

 private:
  EasyHandle easy_;
};

}  // namespace net
