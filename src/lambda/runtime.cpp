/*
 * Chooses how invocations reach the handler and keeps serving them for the life of the process.
 * start takes the interface named by the environment and either polls the Runtime API in
 * serveRuntimeApi or runs the local HTTP endpoint. Both paths return only to end the process, with
 * the reason logged as fatal and exit status 1.
 */
#include "lambda/runtime.h"

#include <string>

#include "base/log.h"
#include "lambda/local_endpoint.h"
#include "lambda/local_request.h"
#include "lambda/runtime_api_client.h"
#include "net/runtime_interface.h"

namespace lambda {

namespace {

constexpr int kGiveUp = 1;

void logLine(logging::Level level, std::string_view text, const logging::Fields& fields = {}) {
  logging::write(logging::Source::Runtime, level, text, fields);
}

int giveUp(const Error& error) {
  logLine(logging::Level::Fatal, error.message);
  return kGiveUp;
}

int serveRuntimeApi(const std::string& address, const Handler& handler) {
  RuntimeApiClient api(address);
  while (true) {
    Result<Invocation> invocation = api.next();
    if (!invocation) return giveUp(invocation.error());
    // Lives until the end of the iteration, so the handler's run and the logging after it fall
    // inside this request's scope, while a failed next() is logged before the scope exists.
    const logging::RequestScope scope(invocation->context.requestId);
    const Answer answer = answerInvocation(handler, invocation->context, invocation->clientContext,
                                           invocation->payload);
    if (answer.isError) {
      logLine(logging::Level::Error, answer.body, {.errorType = answer.errorType});
    }
    const std::string& requestId = invocation->context.requestId;
    const Status sent = answer.isError ? api.postError(requestId, answer.body)
                                       : api.postResponse(requestId, answer.body);
    if (!sent) return giveUp(sent.error());
    // Checked only after the answer has been posted, so the API receives the error document before
    // the process ends.
    if (answer.faulted) {
      logLine(logging::Level::Fatal,
              "calling the handler function resulted in a panic, the process should exit");
      return kGiveUp;
    }
  }
}

}  // namespace

int start(const Handler& handler, const Environment& environment) {
  const std::optional<net::RuntimeInterface> chosen = net::chooseRuntimeInterface(environment);
  if (!chosen) {
    logLine(logging::Level::Fatal, std::string("expected AWS Lambda environment variables [") +
                                       net::kLocalPortVariable + " " + net::kRuntimeApiVariable +
                                       "] are not defined");
    return kGiveUp;
  }
  if (chosen->kind == net::RuntimeInterface::RuntimeApi) {
    return serveRuntimeApi(chosen->value, handler);
  }
  Result<LocalEndpoint> endpoint = LocalEndpoint::listen(chosen->value);
  if (!endpoint) return giveUp(endpoint.error());
  // Logged once listen has succeeded, so the port shown is already open.
  logLine(logging::Level::Info,
          "listening on http://127.0.0.1:" + std::to_string(endpoint->port()) +
              std::string(local::kInvokePath));
  return giveUp(endpoint->serve(handler));
}

}  // namespace lambda
