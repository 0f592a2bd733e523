#include "net/transfer.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/decimal.h"
#include "net/this_host.h"
#include "net/url.h"
#include "net/url_text.h"

#ifndef PIPELINE_VERSION
#error "PIPELINE_VERSION must name the release"
#endif

namespace net {
namespace {

constexpr const char* kUserAgent = "image-pipeline/" PIPELINE_VERSION;

// libcurl 7.88 builds a request head in a buffer of at most 1 MiB, and a longer one fails
// with nothing but "Out of memory"; its own lines (request line, Host, User-Agent) are
// counted here with a margin.
constexpr std::size_t kRequestHeadLimit = 1024 * 1024;
constexpr std::size_t kOwnHeadLines = 1024;

std::size_t requestHeadSize(const Request& request) {
  // The URL goes into the request line, its authority into Host as well.
  std::size_t size = request.url.size() + hostPortOf(request.url).size() + kOwnHeadLines;
  for (const Header& h : request.headers) size += h.name.size() + h.value.size() + 4;
  return size;
}

}  // namespace

Error transportError(std::string message) {
  return Error{ErrorKind::Transient, std::string(kTransportError), std::move(message)};
}

Error lastingTransportError(ErrorKind kind, std::string message) {
  return Error{kind, std::string(kTransportError), std::move(message)};
}

Transfer::Transfer(const Request& request, EasyHandle easy)
    : request_(request), easy_(std::move(easy)) {}

Status Transfer::prepare(const Settings& settings, CURLSH* share) {
  Result<std::string> proxy = choosePeer(settings);
  if (!proxy) return std::unexpected(std::move(proxy.error()));
  setConnectionOptions(settings, *proxy, share);
  setMethodAndBody();
  if (Status listed = setHeaders(); !listed) return listed;
  setCallbacks();
  return {};
}

Result<std::string> Transfer::choosePeer(const Settings& settings) {
  if (const std::size_t size = requestHeadSize(request_); size > kRequestHeadLimit) {
    // The same request fails the same way again.
    return std::unexpected(lastingTransportError(
        ErrorKind::BadInput, "URL and request headers too long: " + std::to_string(size) +
                                 " bytes, at most " + std::to_string(kRequestHeadLimit)));
  }
  // libcurl reads "http:///pic.jpg" as the host "pic.jpg"; a URL must name its host itself.
  if (hostPortOf(request_.url).empty()) {
    return std::unexpected(lastingTransportError(ErrorKind::BadInput, "no Host in request URL"));
  }
  // Only http and https, and no scheme guessing; paths go out exactly as given.
  Result<Url> url = parseUrl(request_.url);
  if (!url) return std::unexpected(lastingTransportError(url.error().kind, url.error().message));
  if (url->scheme != "http" && url->scheme != "https") {
    return std::unexpected(
        lastingTransportError(ErrorKind::BadInput, "unsupported protocol scheme"));
  }
  if (url->host.empty()) {
    return std::unexpected(lastingTransportError(ErrorKind::BadInput, "no Host in request URL"));
  }
  https_ = url->scheme == "https";
  std::string proxy = settings.proxies.proxyFor(url->scheme, url->host, url->port);
  if (request_.runtimeInterfacePort && !proxy.empty()) {
    // Through a proxy the peer is the proxy, which looks the target up itself: what is known
    // here is whether the target is the runtime interface's port at an address of this host.
    proxiedTarget_ = ProxiedTarget{url->host + ":" + url->port,
                                   decimal::parsePort(url->port) == request_.runtimeInterfacePort,
                                   literalReachesThisHost(url->host)};
  }
  return proxy;
}

void Transfer::setConnectionOptions(const Settings& settings, const std::string& proxy,
                                    CURLSH* share) {
  CURL* e = easy_.get();
  curl_easy_setopt(e, CURLOPT_URL, request_.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_SHARE, share);
  curl_easy_setopt(e, CURLOPT_PRIVATE, this);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText_);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Bodies go to the caller exactly as received (RFC 9110 8.4: decoding is the caller's).
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(e, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // TLS 1.2 at least, 1.3 at most; the maximum sits in the upper 16 bits, as
  // CURL_SSLVERSION_MAX_TLSv1_3 (an enumerator that -Wconversion rejects) spells it.
  curl_easy_setopt(e, CURLOPT_SSLVERSION,
                   long{CURL_SSLVERSION_TLSv1_2} | (long{CURL_SSLVERSION_TLSv1_3} << 16));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.caBundle.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, settings.caBundle.c_str());
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 90L);
  // The set-up bounds are enforced from the transfer's timings (see setUpDeadline); libcurl's
  // single connect timeout only backs them up.
  curl_easy_setopt(
      e, CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>((settings.connectTimeout + settings.tlsHandshakeTimeout).count()));
  // An empty proxy means a direct connection; an empty exclusion list keeps libcurl from
  // reading no_proxy on its own.
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
}

void Transfer::setMethodAndBody() {
  CURL* e = easy_.get();
  if (request_.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request_.bodySource != nullptr) {
    // A POST without POSTFIELDS reads its body from the read callback; the method is then
    // replaced as for an in-memory body.
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request_.bodySource->size()));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::onReadBody);
    curl_easy_setopt(e, CURLOPT_READDATA, this);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &Transfer::onSeekBody);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, this);
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
  } else if (request_.method != "GET" || !request_.body.empty()) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
    // Never a null pointer: libcurl would then read the body from its read callback (stdin).
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request_.body.empty() ? "" : request_.body.data());
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
  }
}

Status Transfer::setHeaders() {
  HeaderList list;
  auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)list.release();
    list.reset(grown);
    return true;
  };
  const auto outOfMemory = [] {
    return std::unexpected(lastingTransportError(ErrorKind::LocalIo, "out of memory"));
  };
  for (const Header& h : request_.headers) {
    // "Name;" is libcurl's form for a header with an empty value; "Name:" would remove it.
    if (!append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) return outOfMemory();
  }
  // libcurl's own additions that the caller did not ask for: a form content type on bodies,
  // "Expect: 100-continue" on large ones (a round trip per upload part) and "Accept: */*".
  for (const char* name : {"Content-Type", "Expect", "Accept"}) {
    if (!findHeader(request_.headers, name) && !append(std::string(name) + ":")) {
      return outOfMemory();
    }
  }
  headers_ = std::move(list);
  curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, headers_.get());
  return {};
}

void Transfer::setCallbacks() {
  CURL* e = easy_.get();
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeaderLine);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBodyPiece);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::onConnectionReady);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
  // Only an opening callback: a closing one would outlive this transfer with the connection.
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Transfer::onOpenSocket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
}

size_t Transfer::onHeaderLine(char* data, size_t size, size_t count, void* self) {
  size_t length = size * count;
  return static_cast<Transfer*>(self)->headerLine(std::string_view(data, length)) ? length : 0;
}

size_t Transfer::onBodyPiece(char* data, size_t size, size_t count, void* self) {
  size_t length = size * count;
  return static_cast<Transfer*>(self)->bodyPiece(std::string_view(data, length))
             ? length
             : CURL_WRITEFUNC_ERROR;
}

size_t Transfer::onReadBody(char* data, size_t size, size_t count, void* self) {
  auto& transfer = *static_cast<Transfer*>(self);
  const std::uint64_t total = transfer.request_.bodySource->size();
  const std::uint64_t left = total - std::min(transfer.bodyOffset_, total);
  const auto length = static_cast<size_t>(std::min<std::uint64_t>(size * count, left));
  if (Status read =
          transfer.request_.bodySource->read(transfer.bodyOffset_, std::span(data, length));
      !read) {
    transfer.callbackError_ = std::move(read.error());
    return CURL_READFUNC_ABORT;
  }
  transfer.bodyOffset_ += length;
  return length;
}

int Transfer::onSeekBody(void* self, curl_off_t offset, int origin) {
  auto& transfer = *static_cast<Transfer*>(self);
  // libcurl rewinds to resend the body (SEEK_SET to 0); nothing else is asked of a body.
  if (origin != SEEK_SET || offset < 0 ||
      static_cast<std::uint64_t>(offset) > transfer.request_.bodySource->size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  transfer.bodyOffset_ = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

int Transfer::onConnectionReady(void* self, char* peerIp, char*, int peerPort, int) {
  auto* transfer = static_cast<Transfer*>(self);
  // Checked again here for a reused connection, which no socket was opened for.
  if (const std::optional<SocketAddress> peer =
          SocketAddress::fromText(peerIp != nullptr ? peerIp : "", peerPort)) {
    if (std::optional<Error> refused = transfer->refusal(*peer)) {
      transfer->refusal_ = std::move(refused);
      return CURL_PREREQFUNC_ABORT;
    }
  }
  transfer->connectionReady_ = true;
  return CURL_PREREQFUNC_OK;
}

std::optional<Error> Transfer::refusal(const SocketAddress& peer) const {
  if (!request_.runtimeInterfacePort) return std::nullopt;
  const std::uint16_t guarded = *request_.runtimeInterfacePort;
  const std::string why = ": it is the runtime interface's port on this host";
  if (peer.port() == guarded && reachesThisHost(peer)) {
    return transportError("refusing to connect to " + peer.text() + why);
  }
  // A proxy on this host reaches the guarded port at whatever address the target's name
  // gives; a proxy elsewhere reaches it at an address of this host.
  if (proxiedTarget_ && proxiedTarget_->onGuardedPort &&
      (proxiedTarget_->addressOfThisHost || reachesThisHost(peer))) {
    return transportError("refusing to ask the proxy at " + peer.text() + " for " +
                          proxiedTarget_->hostPort + why);
  }
  return std::nullopt;
}

bool Transfer::headerLine(std::string_view line) {
  if (!head_.take(line)) return true;
  static_cast<ResponseHead&>(response_) = std::move(head_.head());
  if (request_.onHead) {
    if (Status s = request_.onHead(response_); !s) {
      callbackError_ = std::move(s.error());
      return false;
    }
  }
  return true;
}

bool Transfer::bodyPiece(std::string_view piece) {
  // Bytes after an interim head that no final head followed (a 101 that was not asked for).
  if (!head_.done()) {
    callbackError_ = transportError("response body without a final status line");
    return false;
  }
  if (request_.onBody) {
    if (Status s = request_.onBody(std::as_bytes(std::span(piece.data(), piece.size()))); !s) {
      callbackError_ = std::move(s.error());
      return false;
    }
    return true;
  }
  response_.body.append(piece);
  return true;
}

curl_socket_t Transfer::onOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
  auto* transfer = static_cast<Transfer*>(self);
  // Refused before the connection is made, so a local service never sees it; libcurl then
  // tries the name's other addresses, if it has any.
  if (const std::optional<SocketAddress> peer =
          SocketAddress::from(&address->addr, address->addrlen)) {
    if (std::optional<Error> refused = transfer->refusal(*peer)) {
      transfer->refusal_ = std::move(refused);
      return CURL_SOCKET_BAD;
    }
  }
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  transfer->sockets_.push_back(fd);
  return fd;
}

std::optional<Transfer::Clock::time_point> Transfer::setUpDeadline(const Settings& settings,
                                                                   Clock::time_point now) {
  if (connectionReady_) return std::nullopt;
  if (!tcpConnectedAt_) {
    for (curl_socket_t fd : sockets_) {
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      // A socket still connecting has no peer yet (ENOTCONN).
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        tcpConnectedAt_ = now;
        break;
      }
    }
  }
  if (!tcpConnectedAt_) return started_ + settings.connectTimeout;
  if (!https_) return std::nullopt;
  return *tcpConnectedAt_ + settings.tlsHandshakeTimeout;
}

Error Transfer::setUpTimeout(const Settings& settings) const {
  if (!tcpConnectedAt_) {
    return transportError("name lookup and connect timed out after " +
                          std::to_string(settings.connectTimeout.count()) + " ms");
  }
  return transportError("TLS handshake timed out after " +
                        std::to_string(settings.tlsHandshakeTimeout.count()) + " ms");
}

bool Transfer::requestSent() const {
  long size = 0;
  return curl_easy_getinfo(easy_.get(), CURLINFO_REQUEST_SIZE, &size) == CURLE_OK && size > 0;
}

Result<Response> Transfer::finish(CURLcode code) {
  if (callbackError_) return std::unexpected(std::move(*callbackError_));
  // A refused address fails the transfer only when no other address of the name served.
  if (code != CURLE_OK && refusal_) return std::unexpected(std::move(*refusal_));
  if (code == CURLE_OUT_OF_MEMORY && !head_.done() && requestSent()) {
    // The same peer sends the same header line again.
    Error error = lastingTransportError(ErrorKind::Refused, std::string(kOverlongHeaderLine));
    error.curlCode = code;
    return std::unexpected(std::move(error));
  }
  if (code != CURLE_OK) {
    std::string cause = errorText_[0] != '\0' ? std::string(errorText_) : curl_easy_strerror(code);
    // The same peer presents the same certificate to the next attempt.
    Error error = code == CURLE_PEER_FAILED_VERIFICATION
                      ? lastingTransportError(ErrorKind::Refused, std::move(cause))
                      : transportError(std::move(cause));
    error.curlCode = code;
    return std::unexpected(std::move(error));
  }
  if (!head_.done()) static_cast<ResponseHead&>(response_) = std::move(head_.head());
  return std::move(response_);
}

}  // namespace net
