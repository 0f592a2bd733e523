#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "lambda/context.h"

namespace lambda {

// The function the runtime calls for each invocation: decode the payload, then handle it.
using Handler = std::function<Result<std::string>(const Context&, std::string_view payload)>;

// Binds a handler of a decoded event. `Event::fromJson(payload)` decodes the payload; when it
// fails, the handler is not called and the decoder's error is the invocation's error.
template <class Event>
Handler bindHandler(Result<std::string> (*handle)(const Context&, const Event&)) {
  return [handle](const Context& context, std::string_view payload) -> Result<std::string> {
    Result<Event> event = Event::fromJson(payload);
    if (!event) return std::unexpected(std::move(event.error()));
    return handle(context, *event);
  };
}

// What goes back for one invocation.
struct Answer {
  std::string body;       // the result as a JSON string, or an error document
  bool isError = false;   // `body` is an error document
  bool faulted = false;   // an exception escaped the handler
  std::string errorType;  // the error document's "errorType"
};

// Answers one invocation: a non-empty client-context header must decode, then _X_AMZN_TRACE_ID
// is set to the context's trace id (unset when it has none) and the handler runs.
// An exception escaping the handler is caught and reported with its stack.
Answer answerInvocation(const Handler& handler, Context context, std::string_view clientContext,
                        std::string_view payload);

}  // namespace lambda
