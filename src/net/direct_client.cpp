#include "net/direct_client.h"

#include <climits>

#include "base/ascii.h"

namespace net {
namespace {

// The state libcurl's callbacks fill in during one exchange.
struct Exchange {
  ResponseHeadReader reader;  // the final head, read as the shared client reads it
  std::string body;

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    static_cast<Exchange*>(self)->reader.take(std::string_view(data, size * count));
    return size * count;
  }

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
    static_cast<Exchange*>(self)->body.append(data, size * count);
    return size * count;
  }
};

Error failure(CURLcode code, std::string_view text) {
  Error error{ErrorKind::Transient, std::string(kTransportError),
              std::string(ascii::trimLine(text))};
  error.curlCode = code;
  return error;
}

}  // namespace

DirectClient::DirectClient() : easy_(curl_easy_init()) {}

DirectClient::Outcome DirectClient::exchange(const Request& request) {
  Outcome outcome;
  if (!easy_) {
    outcome.failure = failure(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
    outcome.failure->kind = ErrorKind::LocalIo;
    return outcome;
  }
  CURL* h = easy_.get();
  HeaderList headers;
  for (const Header& header : request.headers) {
    const std::string line =
        header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) {
      outcome.failure = failure(CURLE_OUT_OF_MEMORY, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
      outcome.failure->kind = ErrorKind::LocalIo;
      return outcome;
    }
    (void)headers.release();
    headers.reset(grown);
  }
  // Answers can be large; waiting for 100-continue would only add a round trip.
  if (curl_slist* grown = curl_slist_append(headers.get(), "Expect:"); grown != nullptr) {
    (void)headers.release();
    headers.reset(grown);
  }
  Exchange ex;
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // the service is on this host; no proxy applies
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  // libcurl has no way to switch its connect bound off; a value of zero means 300 s. About
  // 24 days is none in practice (an invocation lasts at most 15 minutes).
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // Never a null pointer: libcurl would then read the body from its read callback (stdin).
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    std::string_view text = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    long sent = 0;
    const bool overlongLine = code == CURLE_OUT_OF_MEMORY && !ex.reader.done() &&
                              curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK &&
                              sent > 0;
    if (overlongLine) text = kOverlongHeaderLine;
    outcome.failure = failure(code, text);
    // The same peer sends the same header line again.
    if (overlongLine) outcome.failure->kind = ErrorKind::Refused;
  }
  // The options point into this frame; leave none of them behind.
  curl_easy_reset(h);
  if (ex.reader.done()) {
    outcome.head = std::move(ex.reader.head());
  } else if (!outcome.failure) {
    outcome.failure = Error{ErrorKind::Transient, std::string(kTransportError),
                            "response without a final status line"};
  }
  outcome.body = std::move(ex.body);
  return outcome;
}

}  // namespace net
