#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "lambda/context.h"
#include "net/curl_handles.h"

namespace lambda {

// One invocation as "next" delivered it.
struct Invocation {
  Context context;            // the client context is filled in later, see answerInvocation
  std::string clientContext;  // the raw client-context header, empty when absent
  std::string payload;
};

// The AWS Lambda Runtime API (2018-06-01) over its own libcurl handle: no proxy, no time limit,
// a fresh connection per exchange, so nothing is ever sent twice. Every error's message is the
// complete line the runtime client logs before it gives up.
class RuntimeApiClient {
 public:
  // `address` is AWS_LAMBDA_RUNTIME_API, "host:port".
  explicit RuntimeApiClient(std::string_view address);

  Result<Invocation> next();
  Status postResponse(std::string_view requestId, std::string_view json);
  Status postError(std::string_view requestId, std::string_view document);

 private:
  struct Exchange;
  Exchange exchange(const char* method, CURLU* url, const std::string& urlText,
                    std::string_view body, bool keepBody);
  Status post(std::string_view requestId, std::string_view kind, std::string_view body,
              std::string_view what);

  std::string base_;
  net::EasyHandle curl_;
};

}  // namespace lambda
