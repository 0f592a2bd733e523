#include "lambda/local_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "lambda/local_request.h"

namespace lambda {

namespace {

// A client that stalls must not hold the endpoint for ever.
constexpr int kIoTimeoutSeconds = 30;

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void respond(int fd, int status, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " +
                    std::string(local::reasonPhrase(status)) + "\r\n";
  if (status == 405) out += "Allow: POST\r\n";
  out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n";
  out += body;
  sendAll(fd, out);
}

// Reads until the head's empty line; `buffer` keeps what came after it. False when the peer
// went away or the head outgrew the limit (`tooLarge`).
bool readHead(int fd, std::string& buffer, std::size_t& headEnd, bool& tooLarge) {
  char chunk[4096];
  while (true) {
    for (std::string_view end : {"\r\n\r\n", "\n\n"}) {
      if (const std::size_t at = buffer.find(end); at != std::string::npos) {
        headEnd = at + end.size();
        tooLarge = headEnd > local::kMaxHeadBytes;
        return !tooLarge;
      }
    }
    if (buffer.size() > local::kMaxHeadBytes) {
      tooLarge = true;
      return false;
    }
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

bool readBody(int fd, std::string& body, std::size_t length) {
  while (body.size() < length) {
    const std::size_t want = length - body.size();
    const std::size_t old = body.size();
    body.resize(old + want);
    const ssize_t n = ::recv(fd, body.data() + old, want, 0);
    body.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
  }
  return true;
}

}  // namespace

Result<LocalEndpoint> LocalEndpoint::listen(std::string_view port) {
  const std::string where = "127.0.0.1:" + std::string(port);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
    return fail("LocalEndpointError", "failed to listen on " + where + ": invalid port");
  }
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto failure = [&](const char* step) {
    return fail("LocalEndpointError",
                "failed to listen on " + where + ": " + step + ": " + std::strerror(errno));
  };
  if (!fd) return failure("socket");
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(value));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return failure("bind");
  }
  if (::listen(fd.get(), 16) != 0) return failure("listen");
  return LocalEndpoint(std::move(fd));
}

Error LocalEndpoint::serve(const Handler& handler) {
  while (true) {
    UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory for a moment: wait instead of spinning.
        ::poll(nullptr, 0, 100);
        continue;
      }
      return Error{"LocalEndpointError", std::string("accept: ") + std::strerror(errno)};
    }
    const timeval timeout{kIoTimeoutSeconds, 0};
    ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    serveConnection(connection.get(), handler);
  }
}

void LocalEndpoint::serveConnection(int fd, const Handler& handler) {
  std::string buffer;
  std::size_t headEnd = 0;
  bool tooLarge = false;
  if (!readHead(fd, buffer, headEnd, tooLarge)) {
    if (tooLarge) respond(fd, 431, "");
    return;
  }
  const std::optional<local::RequestHead> head =
      local::parseRequestHead(std::string_view(buffer).substr(0, headEnd));
  if (!head) {
    respond(fd, 400, "");
    return;
  }
  const local::Verdict verdict = local::judge(*head);
  if (verdict.status != 0) {
    respond(fd, verdict.status, "");
    return;
  }
  std::string body = buffer.substr(headEnd);
  if (body.size() > verdict.bodyLength) {
    // Pipelined requests are not served; the connection closes after one answer.
    body.resize(verdict.bodyLength);
  }
  if (verdict.expectContinue && body.size() < verdict.bodyLength &&
      !sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
    return;
  }
  if (!readBody(fd, body, verdict.bodyLength)) return;
  Context context;
  context.requestId = "local-" + std::to_string(++invocations_);
  const Answer answer = answerInvocation(handler, std::move(context), {}, body);
  respond(fd, 200, answer.body);
}

}  // namespace lambda
