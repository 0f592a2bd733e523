#include "intake/download.h"

#include <span>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/decimal.h"
#include "base/output_file.h"
#include "intake/gzip_stream.h"
#include "net/http_client.h"
#include "net/status_kind.h"
#include "net/status_text.h"
#include "net/url.h"
#include "net/url_text.h"

namespace intake {

std::optional<std::uint16_t> processInterfacePort;

}  // namespace intake

namespace {

// The tenth redirect response ends the request, so at most ten requests go out.
constexpr int kRedirectLimit = 10;
// Bytes of a redirect's body read before its connection is given up rather than drained.
constexpr std::size_t kRedirectBodyDrain = 2048;

// What a failed request's message begins with: the URL, its password masked and its control
// bytes escaped.
std::string requestContext(std::string_view url) {
  return "Get \"" + ascii::escapeControlBytes(net::redactPassword(url)) + "\": ";
}

// The rules every URL a download requests is held to, the event's and each redirect's alike.
Status checkUrl(std::string_view url) {
  // libcurl would cut the URL at a NUL, while the names derived from it keep the rest.
  if (ascii::hasControlBytes(url)) {
    return fail(ErrorKind::BadInput, net::kRequestError,
                requestContext(url) + "invalid control character in URL");
  }
  const std::string scheme = net::schemeOf(url);
  if (scheme != "http" && scheme != "https") {
    return fail(ErrorKind::BadInput, net::kRequestError,
                requestContext(url) + "unsupported protocol scheme");
  }
  // libcurl reads "http:///pic.jpg" as the host "pic.jpg".
  if (net::hostPortOf(url).empty()) {
    return fail(ErrorKind::BadInput, net::kRequestError,
                requestContext(url) + "no Host in request URL");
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

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The user-id, a colon and the password, in base64 (RFC 7617 2).
std::string basicAuthorization(const net::Credentials& credentials) {
  return "Basic " + base64::encode(credentials.user + ":" + credentials.password);
}

// The request for `url`. Credentials are given only for the event's own URL, never for where
// it redirects.
net::Request pictureRequest(const std::string& url,
                            const std::optional<net::Credentials>& credentials,
                            const std::optional<std::string>& referer,
                            std::optional<std::uint16_t> runtimeInterfacePort) {
  net::Request request;
  request.url = net::withoutUserInfo(url);
  // A picture URL or redirect must never reach the interface this process is served by.
  request.runtimeInterfacePort = runtimeInterfacePort;
  // Offered so that the body can be decoded here; libcurl's own decoding stays off, so
  // codings other than gzip are stored as received.
  request.headers.push_back({"Accept-Encoding", "gzip"});
  if (credentials) {
    request.headers.push_back({"Authorization", basicAuthorization(*credentials)});
  }
  if (referer) request.headers.push_back({"Referer", *referer});
  return request;
}

// Where a redirect to `location` leads: resolved against `requested`, the URL just asked for
// without its user information (RFC 3986 5.2). `url` is that URL as the event or the last
// Location named it, for the error texts.
Result<std::string> redirectTarget(const std::string& url, const std::string& requested,
                                   const std::string& location) {
  if (Status allowed = checkLocation(location, net::schemeOf(url)); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  Result<std::string> next = net::resolveReference(requested, location);
  if (!next) {
    return std::unexpected(
        withContext(requestContext(url) + "failed to parse Location header \"" + location + "\": ",
                    std::move(next.error()), net::kRequestError));
  }
  return next;
}

// The Referer of the request a redirect from `requested` to `next` makes: none from a secure
// page to an insecure one, and never a fragment (RFC 9110 10.1.3).
std::optional<std::string> refererAfter(const std::string& requested, const std::string& next) {
  if (net::schemeOf(requested) == "https" && net::schemeOf(next) == "http") return std::nullopt;
  return std::string(net::withoutFragment(requested));
}

// The final response's body on its way into `dest`, gzip content decoded, and to `observer`
// (if any) as it is written. The copy has no name until it is complete, so that no end of it, a
// kill included, leaves a part of it behind.
class PictureCopy {
 public:
  PictureCopy(const std::string& dest, net::BodyObserver* observer)
      : dest_(dest), observer_(observer) {}
  PictureCopy(const PictureCopy&) = delete;
  PictureCopy& operator=(const PictureCopy&) = delete;

  bool begun() const { return file_.has_value(); }

  Status begin(const net::ResponseHead& head) {
    Result<OutputFile> file = OutputFile::createUnnamed(dest_, FileErrors{intake::kFileError});
    if (!file) return std::unexpected(std::move(file.error()));
    file_.emplace(std::move(*file));
    // Content codings are case-insensitive (RFC 9110 8.4.1).
    std::optional<std::string_view> coding = head.header("Content-Encoding");
    if (coding && ascii::equalsIgnoreCase(*coding, "gzip")) {
      gzip_.emplace([this](std::span<const std::byte> bytes) { return store(bytes); });
    }
    if (observer_ != nullptr) {
      // The length of what is stored is known ahead only when the body is stored as it comes.
      std::optional<std::string_view> length = head.header("Content-Length");
      observer_->begin(gzip_ || !length ? std::nullopt : decimal::parse<std::uint64_t>(*length));
    }
    return {};
  }

  Status take(std::span<const std::byte> bytes) {
    return gzip_ ? gzip_->feed(bytes) : store(bytes);
  }

  // Ends the copy begun, `transfer` being how the exchange ended: what failed fails the copy.
  // Only a whole copy gets its name; a failed close can be a failed write, and fails the stage
  // too. A cut-off copy is taken away, so that it neither passes for the picture nor keeps the
  // scratch directory full.
  Status finish(Status transfer) {
    Status copied = std::move(transfer);
    if (copied && gzip_) copied = gzip_->finish();
    Status closed = copied ? file_->close() : Status{};
    if (!copied || !closed) file_->remove();
    if (!copied) return copied;
    return closed;
  }

 private:
  Status store(std::span<const std::byte> bytes) {
    Status written = file_->write(bytes);
    if (written && observer_ != nullptr) observer_->take(bytes);
    return written;
  }

  const std::string& dest_;
  net::BodyObserver* observer_;
  std::optional<OutputFile> file_;
  std::optional<intake::GzipStream> gzip_;
};

// One request and its answer: a redirect to follow, or the final response copied into `dest`.
class Exchange {
 public:
  // `url` is the URL requested as the event or the last Location named it, for the error texts.
  Exchange(const std::string& url, const std::string& dest, net::BodyObserver* observer)
      : url_(url), copy_(dest, observer) {}

  // Sends `request`; gives the redirect's Location, or nothing once the picture is stored.
  Result<std::optional<std::string>> run(net::Request& request) {
    request.onHead = [this](const net::ResponseHead& head) { return onHead(head); };
    request.onBody = [this](std::span<const std::byte> bytes) { return onBody(bytes); };
    Result<net::Response> response = net::HttpClient::process().perform(request);

    if (copy_.begun()) {
      Status copied =
          copy_.finish(response ? Status{} : Status{std::unexpected(std::move(response.error()))});
      if (!copied) return std::unexpected(std::move(copied.error()));
      return std::optional<std::string>{};
    }
    // A redirect; a failure while draining its body does not matter any more.
    if (location_) return location_;
    // No final head, or the head was refused: a status outside 2xx, or a file that could not
    // be created (that error is the file system's).
    if (headArrived_ && !response) return std::unexpected(std::move(response.error()));
    if (!response) {
      return std::unexpected(
          withContext(requestContext(url_), std::move(response.error()), net::kRequestError));
    }
    return fail(ErrorKind::Refused, net::kRequestError, requestContext(url_) + "no response head");
  }

 private:
  Status onHead(const net::ResponseHead& head) {
    headArrived_ = true;
    if (std::optional<std::string_view> location = head.header("Location");
        location && !location->empty() && isRedirect(head.status)) {
      location_ = std::string(*location);
      return {};
    }
    // Only a success is the picture; an error page is not, whatever its body holds.
    if (!net::isSuccess(head.status)) {
      return fail(net::statusKind(head.status), net::kRequestError,
                  requestContext(url_) + net::statusText(head.status));
    }
    return copy_.begin(head);
  }

  Status onBody(std::span<const std::byte> bytes) {
    if (!location_) return copy_.take(bytes);
    redirectBodyBytes_ += bytes.size();
    if (redirectBodyBytes_ > kRedirectBodyDrain) {
      return fail(ErrorKind::Refused, net::kRequestError, "redirect body not drained");
    }
    return {};
  }

  const std::string& url_;
  bool headArrived_ = false;
  std::optional<std::string> location_;  // set for a redirect that will be followed
  std::size_t redirectBodyBytes_ = 0;
  PictureCopy copy_;
};

}  // namespace

namespace intake {

Status downloadFile(const std::string& url, const std::string& dest,
                    std::optional<std::uint16_t> runtimeInterfacePort,
                    net::BodyObserver* observer) {
  std::string current = url;
  std::optional<net::Credentials> credentials = net::credentialsOf(url);
  std::optional<std::string> referer;
  for (int redirects = 0;;) {
    if (Status allowed = checkUrl(current); !allowed) return allowed;
    net::Request request = pictureRequest(current, credentials, referer, runtimeInterfacePort);
    credentials.reset();  // the event's URL only

    Exchange exchange(current, dest, observer);
    Result<std::optional<std::string>> location = exchange.run(request);
    if (!location) return std::unexpected(std::move(location.error()));
    if (!*location) return {};

    Result<std::string> next = redirectTarget(current, request.url, **location);
    if (!next) return std::unexpected(std::move(next.error()));
    if (++redirects == kRedirectLimit) {
      return fail(ErrorKind::Refused, net::kRequestError,
                  requestContext(**location) + "stopped after 10 redirects");
    }
    referer = refererAfter(request.url, *next);
    current = std::move(*next);
  }
}

}  // namespace intake

Status DownloadImage(const std::string& url, const std::string& dest) {
  return intake::downloadFile(url, dest, intake::processInterfacePort);
}

Status DownloadImage(const std::string& url, const std::string& dest, net::BodyObserver& observer) {
  return intake::downloadFile(url, dest, intake::processInterfacePort, &observer);
}
