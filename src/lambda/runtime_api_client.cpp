#include "lambda/runtime_api_client.h"

#include <climits>

#include "base/ascii.h"
#include "base/percent_encoding.h"
#include "lambda/invocation_headers.h"
#include "net/http_client.h"
#include "net/status_kind.h"

namespace lambda {

namespace {

constexpr std::string_view kUserAgent = "image-pipeline-runtime/" PIPELINE_VERSION;

// With libcurl's code when libcurl reported the failure.
std::unexpected<Error> runtimeApiError(ErrorKind kind, std::string message,
                                       CURLcode code = CURLE_OK) {
  std::unexpected<Error> failure = fail(kind, "RuntimeApiError", std::move(message));
  if (code != CURLE_OK) failure.error().curlCode = code;
  return failure;
}

// Parses `text` as a URL the way the transfer will, so a bad one is caught before the request.
Result<net::UrlHandle> parseUrl(const std::string& text) {
  net::UrlHandle url(curl_url());
  if (!url) return runtimeApiError(ErrorKind::LocalIo, "out of memory");
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0);
      rc != CURLUE_OK) {
    return runtimeApiError(ErrorKind::BadInput, curl_url_strerror(rc));
  }
  return url;
}

// The request id as one path segment (RFC 3986 3.3), so an id holding '/', '?', '#' or '%'
// cannot send the answer to another path. Dots are unreserved, but a segment of only "." or ".."
// would be removed as a dot-segment (RFC 3986 5.2.4), so those dots are encoded as well.
std::string idSegment(std::string_view requestId) {
  if (requestId == ".") return "%2E";
  if (requestId == "..") return "%2E%2E";
  return percent::encode(requestId);
}

}  // namespace

struct RuntimeApiClient::Exchange {
  CURLcode code = CURLE_OK;
  std::string cause;               // the transport failure, "Get \"URL\": text" (or "Post ...")
  net::ResponseHeadReader reader;  // the final head, read as the shared client reads it
  std::string body;
  bool keepBody = false;

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    static_cast<Exchange*>(self)->reader.take(std::string_view(data, size * count));
    return size * count;
  }

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto* ex = static_cast<Exchange*>(self);
    if (ex->keepBody) ex->body.append(data, size * count);
    return size * count;
  }
};

RuntimeApiClient::RuntimeApiClient(std::string_view address)
    : base_("http://" + std::string(address) + "/2018-06-01/runtime/invocation/"),
      curl_(curl_easy_init()) {}

RuntimeApiClient::Exchange RuntimeApiClient::exchange(const char* method, CURLU* url,
                                                      const std::string& urlText,
                                                      std::string_view body, bool keepBody) {
  Exchange ex;
  ex.keepBody = keepBody;
  if (!curl_) {
    ex.code = CURLE_FAILED_INIT;
    ex.cause = std::string(method) + " \"" + urlText + "\": " + curl_easy_strerror(ex.code);
    return ex;
  }
  CURL* h = curl_.get();
  char errorText[CURL_ERROR_SIZE] = {};
  net::HeaderList headers;
  const bool isPost = std::string_view(method) == "Post";
  if (isPost) {
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    // Answers can be large; waiting for 100-continue would only add a round trip.
    if (headers) curl_slist_append(headers.get(), "Expect:");
  }
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_CURLU, url);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // the Runtime API is local; no proxy applies
  // libcurl silently sends a request again when a kept-alive connection turns out to be dead,
  // which would repeat a POST (RFC 9110 9.2.2) and hide a failed exchange. A connection of its
  // own per exchange, on the loopback, costs a few tens of microseconds.
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent.data());
  // libcurl has no way to switch its connect bound off; a value of zero means 300 s. About
  // 24 days is none in practice (an invocation lasts at most 15 minutes).
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  if (isPost) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  ex.code = curl_easy_perform(h);
  if (ex.code != CURLE_OK) {
    std::string_view text = errorText[0] != '\0' ? errorText : curl_easy_strerror(ex.code);
    ex.cause = std::string(method) + " \"" + urlText + "\": " + std::string(ascii::trimLine(text));
  }
  // The options point into this frame; leave none of them behind.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_CURLU, nullptr);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  return ex;
}

Result<Invocation> RuntimeApiClient::next() {
  const std::string url = base_ + "next";
  Result<net::UrlHandle> parsed = parseUrl(url);
  if (!parsed) {
    return runtimeApiError(parsed.error().kind, "failed to construct GET request to " + url + ": " +
                                                    parsed.error().message);
  }
  Exchange ex = exchange("Get", parsed->get(), url, {}, true);
  if (!ex.reader.done()) {
    return runtimeApiError(ErrorKind::Transient, "failed to get the next invoke: " + ex.cause,
                           ex.code);
  }
  const net::ResponseHead& head = ex.reader.head();
  if (head.status != 200) {
    return runtimeApiError(
        net::statusKind(head.status),
        "failed to GET " + url + ": got unexpected status code: " + std::to_string(head.status));
  }
  if (ex.code != CURLE_OK) {
    return runtimeApiError(ErrorKind::Transient, "failed to read the invoke payload: " + ex.cause,
                           ex.code);
  }
  const auto parseFailure = [](const Error& cause) {
    return runtimeApiError(cause.kind,
                           "unexpected error occurred when parsing the invoke: " + cause.message);
  };
  Invocation invocation;
  Result<std::int64_t> deadline = parseDeadline(head.header(kDeadlineHeader));
  if (!deadline) return parseFailure(deadline.error());
  invocation.context.deadlineMs = *deadline;
  if (const auto identity = head.header(kCognitoIdentityHeader); identity && !identity->empty()) {
    Result<CognitoIdentity> parsedIdentity = parseCognitoIdentity(*identity);
    if (!parsedIdentity) return parseFailure(parsedIdentity.error());
    invocation.context.identity = std::move(*parsedIdentity);
  }
  invocation.context.requestId = head.header(kRequestIdHeader).value_or("");
  invocation.context.invokedFunctionArn = head.header(kFunctionArnHeader).value_or("");
  invocation.context.traceId = head.header(kTraceIdHeader).value_or("");
  invocation.clientContext = head.header(kClientContextHeader).value_or("");
  invocation.payload = std::move(ex.body);
  return invocation;
}

Status RuntimeApiClient::post(std::string_view requestId, std::string_view kind,
                              std::string_view body, std::string_view what) {
  const std::string url = base_ + idSegment(requestId) + "/" + std::string(kind);
  const auto failure = [&](ErrorKind failed, const std::string& cause, CURLcode code = CURLE_OK) {
    return runtimeApiError(
        failed,
        "unexpected error occurred when sending the " + std::string(what) + " to the API: " + cause,
        code);
  };
  Result<net::UrlHandle> parsed = parseUrl(url);
  if (!parsed) {
    return failure(parsed.error().kind,
                   "failed to construct POST request to " + url + ": " + parsed.error().message);
  }
  Exchange ex = exchange("Post", parsed->get(), url, body, false);
  if (!ex.reader.done()) {
    return failure(ErrorKind::Transient, "failed to POST to " + url + ": " + ex.cause, ex.code);
  }
  const net::ResponseHead& head = ex.reader.head();
  if (head.status != 202) {
    return failure(net::statusKind(head.status),
                   "failed to POST to " + url +
                       ": got unexpected status code: " + std::to_string(head.status));
  }
  if (ex.code != CURLE_OK) {
    return failure(ErrorKind::Transient,
                   "something went wrong reading the POST response from " + url + ": " + ex.cause,
                   ex.code);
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
