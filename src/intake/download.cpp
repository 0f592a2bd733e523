#include "intake/download.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/output_file.h"
#include "intake/gzip_stream.h"
#include "lambda/interface_port.h"
#include "net/curl_handles.h"
#include "net/http_client.h"
#include "net/status_kind.h"
#include "net/status_text.h"
#include "net/url_text.h"

namespace {

// The tenth redirect response ends the request, so at most ten requests go out.
constexpr int kRedirectLimit = 10;
// Bytes of a redirect's body read before its connection is given up rather than drained.
constexpr std::size_t kRedirectBodyDrain = 2048;

std::unexpected<Error> requestFailure(ErrorKind kind, std::string_view url,
                                      std::string_view cause) {
  return fail(
      kind, intake::kRequestError,
      "Get \"" + ascii::escapeControlBytes(net::redactPassword(url)) + "\": " + std::string(cause));
}

// A failed exchange: its cause's text after the URL, its kind and libcurl code kept.
std::unexpected<Error> requestFailure(std::string_view url, const Error& cause) {
  std::unexpected<Error> failure = requestFailure(cause.kind, url, cause.message);
  failure.error().curlCode = cause.curlCode;
  return failure;
}

// The rules every URL a download requests is held to, the event's and each redirect's alike.
Status checkUrl(std::string_view url) {
  // libcurl would cut the URL at a NUL, while the names derived from it keep the rest.
  if (ascii::hasControlBytes(url)) {
    return requestFailure(ErrorKind::BadInput, url, "invalid control character in URL");
  }
  const std::string scheme = net::schemeOf(url);
  if (scheme != "http" && scheme != "https") {
    return requestFailure(ErrorKind::BadInput, url, "unsupported protocol scheme");
  }
  // libcurl reads "http:///pic.jpg" as the host "pic.jpg".
  if (net::hostPortOf(url).empty()) {
    return requestFailure(ErrorKind::BadInput, url, "no Host in request URL");
  }
  return {};
}

// A Location is checked as written, before resolving it: resolution would already have read
// "http:///x.jpg" (or "///x.jpg") as the host "x.jpg". A reference without a scheme or
// authority (RFC 3986 4.2) keeps the current URL's host.
Status checkLocation(std::string_view location, std::string_view scheme) {
  if (ascii::hasControlBytes(location) || !net::schemeOf(location).empty())
    return checkUrl(location);
  if (location.starts_with("//")) {
    return checkUrl(std::string(scheme) + ':' + std::string(location));
  }
  return {};
}

// The port of the runtime interface this process serves, read as the runtime client reads it.
std::optional<std::uint16_t> runtimeInterfacePort() {
  const std::optional<lambda::Interface> chosen =
      lambda::chooseInterface([](const char* name) { return std::getenv(name); });
  return chosen ? lambda::interfacePort(*chosen) : std::nullopt;
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The user-id, a colon and the password, in base64 (RFC 7617 2).
std::string basicAuthorization(const net::Credentials& credentials) {
  return "Basic " + base64::encode(credentials.user + ":" + credentials.password);
}

// `location` resolved against `base` (RFC 3986 5.2), or libcurl's reason why it cannot be.
Result<std::string> resolve(const std::string& base, const std::string& location) {
  net::UrlHandle url(curl_url());
  if (!url) return fail(ErrorKind::LocalIo, intake::kRequestError, "out of memory");
  constexpr unsigned int kFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, base.c_str(), kFlags);
  if (rc == CURLUE_OK) rc = curl_url_set(url.get(), CURLUPART_URL, location.c_str(), kFlags);
  char* text = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(url.get(), CURLUPART_URL, &text, 0);
  if (rc != CURLUE_OK) {
    return fail(ErrorKind::BadInput, intake::kRequestError, curl_url_strerror(rc));
  }
  net::CurlString owned(text);
  return std::string(text);
}

// What one exchange gave: a redirect to follow, or the final response copied into the file.
struct Exchange {
  bool headArrived = false;
  std::optional<std::string> location;  // set for a redirect that will be followed
  std::size_t redirectBodyBytes = 0;
  std::optional<OutputFile> file;
  std::optional<intake::GzipStream> gzip;
};

}  // namespace

Status DownloadImage(const std::string& url, const std::string& dest) {
  std::string current = url;
  std::optional<std::string> referer;
  std::optional<net::Credentials> credentials = net::credentialsOf(url);
  const std::optional<std::uint16_t> runtimePort = runtimeInterfacePort();

  for (int redirects = 0;;) {
    if (Status allowed = checkUrl(current); !allowed) return allowed;
    const std::string scheme = net::schemeOf(current);

    net::Request request;
    request.url = net::withoutUserInfo(current);
    // A picture URL or redirect must never reach the interface this process is served by.
    request.runtimeInterfacePort = runtimePort;
    // Offered so that the body can be decoded here; libcurl's own decoding stays off, so
    // codings other than gzip are stored as received.
    request.headers.push_back({"Accept-Encoding", "gzip"});
    if (redirects == 0 && credentials) {
      request.headers.push_back({"Authorization", basicAuthorization(*credentials)});
    }
    if (referer) request.headers.push_back({"Referer", *referer});

    Exchange exchange;
    auto write = [&exchange](std::span<const std::byte> bytes) {
      return exchange.file->write(bytes);
    };
    request.onHead = [&](const net::ResponseHead& head) -> Status {
      exchange.headArrived = true;
      if (std::optional<std::string_view> location = head.header("Location");
          location && !location->empty() && isRedirect(head.status)) {
        exchange.location = std::string(*location);
        return {};
      }
      // Only a success is the picture; an error page is not, whatever its body holds.
      if (head.status < 200 || head.status > 299) {
        return requestFailure(net::statusKind(head.status), current, net::statusText(head.status));
      }
      // The copy has no name until it is complete, so that no end of it, a kill included,
      // leaves a part of it behind.
      Result<OutputFile> file = OutputFile::createUnnamed(dest, FileErrors{intake::kFileError});
      if (!file) return std::unexpected(std::move(file.error()));
      exchange.file.emplace(std::move(*file));
      // Content codings are case-insensitive (RFC 9110 8.4.1).
      std::optional<std::string_view> coding = head.header("Content-Encoding");
      if (coding && ascii::equalsIgnoreCase(*coding, "gzip")) exchange.gzip.emplace(write);
      return {};
    };
    request.onBody = [&](std::span<const std::byte> bytes) -> Status {
      if (exchange.location) {
        exchange.redirectBodyBytes += bytes.size();
        if (exchange.redirectBodyBytes > kRedirectBodyDrain) {
          return fail(ErrorKind::Refused, intake::kRequestError, "redirect body not drained");
        }
        return {};
      }
      return exchange.gzip ? exchange.gzip->feed(bytes) : write(bytes);
    };

    Result<net::Response> response = net::HttpClient::process().perform(request);

    if (exchange.file) {
      // The final response is being stored: what fails now fails the copy. Only a whole copy
      // gets its name; a failed close can be a failed write, and fails the stage too. A cut-off
      // copy is taken away, so that it neither passes for the picture nor keeps the scratch
      // directory full.
      Status copied = response ? Status{} : Status{std::unexpected(std::move(response.error()))};
      if (copied && exchange.gzip) copied = exchange.gzip->finish();
      Status closed = copied ? exchange.file->close() : Status{};
      if (!copied || !closed) exchange.file->remove();
      if (!copied) return copied;
      return closed;
    }
    if (!exchange.location) {
      // No final head, or the head was refused: a status outside 2xx, or a file that could not
      // be created (that error is the file system's).
      if (exchange.headArrived && !response) return std::unexpected(std::move(response.error()));
      if (!response) return requestFailure(current, response.error());
      return requestFailure(ErrorKind::Refused, current, "no response head");
    }

    // A redirect; a failure while draining its body does not matter any more.
    const std::string& location = *exchange.location;
    if (Status allowed = checkLocation(location, scheme); !allowed) return allowed;
    const std::string& base = request.url;  // the URL just requested, user information removed
    Result<std::string> next = resolve(base, location);
    if (!next) {
      return requestFailure(
          ErrorKind::BadInput, current,
          "failed to parse Location header \"" + location + "\": " + next.error().message);
    }
    if (++redirects == kRedirectLimit) {
      return requestFailure(ErrorKind::Refused, location, "stopped after 10 redirects");
    }
    // No Referer from a secure page to an insecure one, and never a fragment (RFC 9110 10.1.3).
    if (scheme == "https" && net::schemeOf(*next) == "http") {
      referer.reset();
    } else {
      referer = std::string(net::withoutFragment(base));
    }
    current = std::move(*next);
  }
}
