#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"
#include "lambda/handler.h"

namespace lambda {

// The local invoke endpoint: an HTTP/1.1 server on 127.0.0.1 that takes
// POST /2015-03-31/functions/function/invocations with the event as its body and answers 200
// with the result as a JSON string or with the error document, as local Lambda emulators do.
// One request per connection and one invocation at a time, but requests come in side by side:
// a client that sends slowly holds only its own connection, and each request must be whole
// within kRequestSeconds of the endpoint's attention. Nothing goes to standard error, and a
// fault in the handler ends only its request.
class LocalEndpoint {
 public:
  static constexpr int kRequestSeconds = 30;

  // `port` is _LAMBDA_SERVER_PORT's value.
  static Result<LocalEndpoint> listen(std::string_view port);

  // The port the endpoint listens on.
  std::uint16_t port() const;

  // Serves until the process ends; gives back only when the listening socket fails.
  Error serve(const Handler& handler);

 private:
  explicit LocalEndpoint(UniqueFd listener) : listener_(std::move(listener)) {}
  void invoke(int fd, std::string_view body, const Handler& handler);

  UniqueFd listener_;
  std::uint64_t invocations_ = 0;
};

}  // namespace lambda
