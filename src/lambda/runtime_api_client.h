#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "lambda/context.h"
#include "net/direct_client.h"

namespace lambda {

// One invocation as "next" delivered it.
struct Invocation {
  Context context;            // the client context is filled in later, see answerInvocation
  std::string clientContext;  // the raw client-context header, empty when absent
  std::string payload;
};

// The AWS Lambda Runtime API (2018-06-01) over a client of its own (net::DirectClient): no
// proxy, no time limit, a fresh connection per exchange, so nothing is ever sent twice. Every
// error's message is the complete line the runtime client logs before it gives up.
class RuntimeApiClient {
 public:
  // `address` is AWS_LAMBDA_RUNTIME_API, "host:port".
  explicit RuntimeApiClient(std::string_view address);

  Result<Invocation> next();
  Status postResponse(std::string_view requestId, std::string_view json);
  Status postError(std::string_view requestId, std::string_view document);

 private:
  Status post(std::string_view requestId, std::string_view kind, std::string_view body,
              std::string_view what);

  std::string base_;
  net::DirectClient client_;
};

}  // namespace lambda
