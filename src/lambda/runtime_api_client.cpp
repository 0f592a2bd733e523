/*
 * Fetches invocations from the Runtime API and sends their answers back over plain HTTP. next()
 * turns the headers and body of a GET into an Invocation, and postResponse and postError share
 * post(), which addresses the answer by that invocation's request id. Both directions check an
 * exchange in the same order: the URL, then whether a response head came, then the status, then
 * whether the rest arrived. Failures leave with the type RuntimeApiError and a message that names
 * the failed step before its cause.
 */
#include "lambda/runtime_api_client.h"

#include "base/percent_encoding.h"
#include "lambda/invocation_headers.h"
#include "net/http_client.h"
#include "net/http_head.h"
#include "net/status_kind.h"
#include "net/url.h"

namespace lambda {

namespace {

constexpr std::string_view kUserAgent = "image-pipeline-runtime/" PIPELINE_VERSION;
constexpr std::string_view kRuntimeApiError = "RuntimeApiError";

std::unexpected<Error> runtimeApiError(ErrorKind kind, std::string message) {
  return fail(kind, std::string(kRuntimeApiError), std::move(message));
}

// The request id as one path segment (RFC 3986 3.3), so an id holding '/', '?', '#' or '%'
// cannot send the answer to another path. Dots are unreserved, but a segment of only "." or ".."
// would be removed as a dot-segment (RFC 3986 5.2.4), so those dots are encoded as well.
std::string idSegment(std::string_view requestId) {
  if (requestId == ".") return "%2E";
  if (requestId == "..") return "%2E%2E";
  return percent::encode(requestId);
}

// A transport failure as the runtime client words it: "Get \"URL\": libcurl's text".
Error transportCause(std::string_view method, const std::string& url, const Error& failure) {
  return withContext(std::string(method) + " \"" + url + "\": ", failure, failure.type);
}

}  // namespace

// The trailing slash matters: next() appends "next" and post() the encoded id directly to this
// string.
RuntimeApiClient::RuntimeApiClient(std::string_view address)
    : base_("http://" + std::string(address) + "/2018-06-01/runtime/invocation/") {}

Result<Invocation> RuntimeApiClient::next() {
  const std::string url = base_ + "next";
  // Parsed as the transfer will parse it, so a bad one is caught before the request.
  if (const Result<net::Url> parsed = net::parseUrl(url); !parsed) {
    return std::unexpected(withContext("failed to construct GET request to " + url + ": ",
                                       parsed.error(), std::string(kRuntimeApiError)));
  }
  net::Request request;
  request.url = url;
  request.headers = {{"User-Agent", std::string(kUserAgent)}};
  net::DirectClient::Outcome ex = client_.exchange(request);
  // Without a head there is no status to report, so the error is built from `failure`; this relies
  // on the client setting it whenever `head` is absent.
  if (!ex.head) {
    return std::unexpected(
        withContext("failed to get the next invoke: ", transportCause("Get", url, *ex.failure),
                    std::string(kRuntimeApiError)));
  }
  const net::ResponseHead& head = *ex.head;
  // The status is tested before `failure`, so a response with a wrong status and a broken body is
  // reported by its status.
  if (head.status != 200) {
    return runtimeApiError(
        net::statusKind(head.status),
        "failed to GET " + url + ": got unexpected status code: " + std::to_string(head.status));
  }
  // A head together with a failure means the body did not arrive whole, and a partial payload must
  // not reach the handler.
  if (ex.failure) {
    return std::unexpected(
        withContext("failed to read the invoke payload: ", transportCause("Get", url, *ex.failure),
                    std::string(kRuntimeApiError)));
  }
  const auto parseFailure = [](const Error& cause) {
    return std::unexpected(withContext("unexpected error occurred when parsing the invoke: ", cause,
                                       std::string(kRuntimeApiError)));
  };
  Invocation invocation;
  Result<std::int64_t> deadline = parseDeadline(head.header(kDeadlineHeader));
  if (!deadline) return parseFailure(deadline.error());
  invocation.context.deadlineMs = *deadline;
  // An absent header and an empty one are treated alike and leave the identity at its default. A
  // value that does not parse fails next() as a whole, after which the runtime loop gives up.
  if (const auto identity = head.header(kCognitoIdentityHeader); identity && !identity->empty()) {
    Result<CognitoIdentity> parsedIdentity = parseCognitoIdentity(*identity);
    if (!parsedIdentity) return parseFailure(parsedIdentity.error());
    invocation.context.identity = std::move(*parsedIdentity);
  }
  // Unlike the deadline and the identity, these are taken as they stand, and a missing header
  // becomes an empty string instead of an error.
  invocation.context.requestId = head.header(kRequestIdHeader).value_or("");
  invocation.context.invokedFunctionArn = head.header(kFunctionArnHeader).value_or("");
  invocation.context.traceId = head.header(kTraceIdHeader).value_or("");
  invocation.clientContext = head.header(kClientContextHeader).value_or("");
  invocation.payload = std::move(ex.body);
  return invocation;
}

// `kind` is the last path segment and `what` appears only in error messages: id "abc" with kind
// "response" posts to a URL ending in "/invocation/abc/response".
Status RuntimeApiClient::post(std::string_view requestId, std::string_view kind,
                              std::string_view body, std::string_view what) {
  const std::string url = base_ + idSegment(requestId) + "/" + std::string(kind);
  const std::string context =
      "unexpected error occurred when sending the " + std::string(what) + " to the API: ";
  // Puts the outermost prefix on each failure below and replaces the cause's type, so the types
  // passed to the inner withContext calls do not reach the caller. The finished message runs from
  // the general step to the transport's own text.
  const auto failure = [&](const Error& cause) {
    return std::unexpected(withContext(context, cause, std::string(kRuntimeApiError)));
  };
  if (const Result<net::Url> parsed = net::parseUrl(url); !parsed) {
    return failure(withContext("failed to construct POST request to " + url + ": ", parsed.error(),
                               parsed.error().type));
  }
  net::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}, {"User-Agent", std::string(kUserAgent)}};
  request.body = body;
  net::DirectClient::Outcome ex = client_.exchange(request);
  if (!ex.head) {
    return failure(withContext("failed to POST to " + url + ": ",
                               transportCause("Post", url, *ex.failure), ex.failure->type));
  }
  const net::ResponseHead& head = *ex.head;
  // Only 202 counts as accepted here; a 200, which next() requires, would be an error.
  if (head.status != 202) {
    return failure(Error{net::statusKind(head.status), std::string(kRuntimeApiError),
                         "failed to POST to " + url +
                             ": got unexpected status code: " + std::to_string(head.status)});
  }
  // Reached even after a 202: an answer whose response could not be read to its end is still
  // reported as failed, and it is not sent again.
  if (ex.failure) {
    return failure(withContext("something went wrong reading the POST response from " + url + ": ",
                               transportCause("Post", url, *ex.failure), ex.failure->type));
  }
  return {};
}

Status RuntimeApiClient::postResponse(std::string_view requestId, std::string_view json) {
  return post(requestId, "response", json, "function functionResponse");
}

Status RuntimeApiClient::postError(std::string_view requestId, std::string_view document) {
  return post(requestId, "error", document, "function error");
}

}  // namespace lambda
