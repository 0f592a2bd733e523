#include "lambda/handler.h"

#include <cstdlib>

#include "base/json_text.h"
#include "lambda/error_document.h"
#include "lambda/fault.h"
#include "lambda/invocation_headers.h"

namespace lambda {

namespace {

Answer errorAnswer(const Error& error) {
  const std::string_view type = errorType(error);
  return Answer{errorDocument(error.message, type), true, false, std::string(type)};
}

constexpr const char* kTraceIdVariable = "_X_AMZN_TRACE_ID";

// The invocation's trace id goes where the AWS SDKs look for it, as the Lambda runtimes put it.
// setenv and unsetenv may move the environment under a thread reading it, so this runs only
// between invocations, before the handler is called, when no other thread of the process runs:
// a thread the handler starts has ended before the handler returns.
void publishTraceId(const std::string& traceId) {
  if (traceId.empty()) {
    ::unsetenv(kTraceIdVariable);
  } else {
    ::setenv(kTraceIdVariable, traceId.c_str(), 1);
  }
}

}  // namespace

Answer answerInvocation(const Handler& handler, Context context, std::string_view clientContext,
                        std::string_view payload) {
  if (!clientContext.empty()) {
    Result<ClientContext> parsed = parseClientContext(clientContext);
    if (!parsed) return errorAnswer(parsed.error());
    context.clientContext = std::move(*parsed);
  }
  publishTraceId(context.traceId);
  // The one place where exceptions are caught: a fault in the handler is reported, not lost.
  try {
    Result<std::string> result = handler(context, payload);
    if (!result) return errorAnswer(result.error());
    return Answer{json_text::quote(*result), false, false, {}};
  } catch (...) {
    const Fault fault = describeCurrentException();
    return Answer{errorDocument(fault.message, fault.type, fault.stackTrace), true, true,
                  fault.type};
  }
}

}  // namespace lambda
