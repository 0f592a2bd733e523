/*
 * Runs the process as a Lambda function: start picks an interface from the environment and then
 * stays in its loop, either fetching invocations from the runtime API or serving the local
 * endpoint. Both loops end only on a failure or a handler fault, so start returns kGiveUp whenever
 * it returns, after logging the reason.
 */
#include "lambda/runtime.h"

#include <cstdlib>

#include "lambda/local_endpoint.h"
#include "lambda/local_request.h"
#include "lambda/log.h"
#include "lambda/runtime_api_client.h"

namespace lambda {

namespace {

constexpr const char* kLocalPortVariable = "_LAMBDA_SERVER_PORT";
constexpr const char* kRuntimeApiVariable = "AWS_LAMBDA_RUNTIME_API";
constexpr int kGiveUp = 1;

int giveUp(const Error& error) {
  logLine(error.message);
  return kGiveUp;
}

int serveRuntimeApi(const std::string& address, const Handler& handler) {
  RuntimeApiClient api(address);
  while (true) {
    Result<Invocation> invocation = api.next();
    if (!invocation) return giveUp(invocation.error());
    // The context is passed without std::move because its requestId is read again below to address
    // the answer.
    const Answer answer = answerInvocation(handler, invocation->context, invocation->clientContext,
                                           invocation->payload);
    // Logged before posting, so the error is on record even if the post fails.
    if (answer.isError) logLine(answer.body);
    const std::string& requestId = invocation->context.requestId;
    const Status sent = answer.isError ? api.postError(requestId, answer.body)
                                       : api.postResponse(requestId, answer.body);
    if (!sent) return giveUp(sent.error());
    // Checked after the post, so the service still gets the error document of the faulted
    // invocation. An ordinary handler error does not end the loop.
    if (answer.faulted) {
      logLine("calling the handler function resulted in a panic, the process should exit");
      return kGiveUp;
    }
  }
}

}  // namespace

// The order of the list is the precedence: with both variables set, the local port wins. An empty
// value counts as unset.
std::optional<Interface> chooseInterface(const GetEnv& getEnv) {
  for (auto [variable, kind] : {std::pair{kLocalPortVariable, Interface::LocalInvoke},
                                std::pair{kRuntimeApiVariable, Interface::RuntimeApi}}) {
    const char* value = getEnv(variable);
    if (value != nullptr && *value != '\0') return Interface{kind, value};
  }
  return std::nullopt;
}

int start(const Handler& handler) {
  const std::optional<Interface> chosen =
      chooseInterface([](const char* name) { return std::getenv(name); });
  if (!chosen) {
    logLine(std::string("expected AWS Lambda environment variables [") + kLocalPortVariable + " " +
            kRuntimeApiVariable + "] are not defined");
    return kGiveUp;
  }
  if (chosen->kind == Interface::RuntimeApi) return serveRuntimeApi(chosen->value, handler);
  Result<LocalEndpoint> endpoint = LocalEndpoint::listen(chosen->value);
  if (!endpoint) return giveUp(endpoint.error());
  logLine("listening on http://127.0.0.1:" + std::to_string(endpoint->port()) +
          std::string(local::kInvokePath));
  // serve gives back nothing but an error, so there is no success case to handle.
  return giveUp(endpoint->serve(handler));
}

}  // namespace lambda
