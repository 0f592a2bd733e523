#include "lambda/local_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "base/log.h"
#include "lambda/incoming_request.h"
#include "net/status_text.h"

namespace lambda {

namespace {

using Clock = local::IncomingRequest::Clock;
using State = local::IncomingRequest::State;

constexpr auto kRequestTime = std::chrono::seconds(LocalEndpoint::kRequestSeconds);
// An answer must be taken within this time, so a client that does not read holds the endpoint
// no longer than that.
constexpr auto kAnswerTime = std::chrono::seconds(30);
// Requests that come in at once, each holding up to kMaxBodyBytes; further connections wait in
// the listen queue until one is done.
constexpr std::size_t kMaxIncoming = 16;

// Rounds up, so a deadline 0.4 ms away gives 1 and not 0; rounding down would make poll return at
// once, again and again, until the deadline. The cap is there because poll takes an int.
int millisecondsUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
}

// Sends all of `data` on a non-blocking socket, waiting for room until `deadline`.
bool sendBy(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a connection the client has closed into an EPIPE error; without it
    // SIGPIPE would by default end the whole process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline) return false;
      pollfd writable{fd, POLLOUT, 0};
      // A timeout, an interrupting signal and a writable socket all lead back to send; if there is
      // still no room, the check of the deadline above ends the loop.
      if (::poll(&writable, 1, millisecondsUntil(deadline, now)) < 0 && errno != EINTR) {
        return false;
      }
      continue;
    }
    return false;
  }
  return true;
}

// `failed`: the body is an error document, marked as the Invoke API marks a function's error.
void respond(int fd, int status, std::string_view body, bool failed = false) {
  std::string out =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(net::reasonPhrase(status)) + "\r\n";
  if (status == 405) out += "Allow: POST\r\n";
  if (failed) out += "X-Amz-Function-Error: Unhandled\r\n";
  out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n";
  out += body;
  sendBy(fd, out, Clock::now() + kAnswerTime);
}

}  // namespace

Result<LocalEndpoint> LocalEndpoint::listen(std::string_view port) {
  const std::string where = "127.0.0.1:" + std::string(port);
  const std::optional<std::uint16_t> number = decimal::parsePort(port);
  if (!number) {
    return fail(ErrorKind::BadInput, "LocalEndpointError",
                "failed to listen on " + where + ": invalid port");
  }
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const auto failure = [&](const char* step) {
    return fail(ErrorKind::LocalIo, "LocalEndpointError",
                "failed to listen on " + where + ": " + step + ": " + systemErrorText(errno));
  };
  if (!fd) return failure("socket");
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(*number);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return failure("bind");
  }
  if (::listen(fd.get(), 16) != 0) return failure("listen");
  return LocalEndpoint(std::move(fd));
}

// Asks the kernel for the bound address instead of keeping the requested number, so it also gives
// the real port after a bind to port 0. 0 here means the query failed.
std::uint16_t LocalEndpoint::port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

Error LocalEndpoint::serve(const Handler& handler) {
  std::vector<local::IncomingRequest> incoming;
  std::vector<pollfd> polled;
  while (true) {
    const bool accepting = incoming.size() < kMaxIncoming;
    polled.clear();
    for (const local::IncomingRequest& request : incoming) {
      polled.push_back(pollfd{request.fd(), POLLIN, 0});
    }
    if (accepting) polled.push_back(pollfd{listener_.get(), POLLIN, 0});
    int timeout = -1;
    if (!incoming.empty()) {
      const auto first = std::min_element(
          incoming.begin(), incoming.end(),
          [](const auto& a, const auto& b) { return a.deadline() < b.deadline(); });
      timeout = millisecondsUntil(first->deadline(), Clock::now());
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return Error{ErrorKind::LocalIo, "LocalEndpointError",
                   std::string("poll: ") + systemErrorText(errno)};
    }

    // First read what has come, judging the time as of the wake-up; then serve what is whole,
    // one at a time. The requests still coming in do not pay for the time their neighbours'
    // invocations take.
    const Clock::time_point now = Clock::now();
    std::vector<local::IncomingRequest> reading;
    std::vector<local::IncomingRequest> complete;
    for (std::size_t i = 0; i < incoming.size(); ++i) {
      local::IncomingRequest& request = incoming[i];
      const State state = polled[i].revents != 0 ? request.receive() : State::Reading;
      if (state == State::Reading && now < request.deadline()) {
        reading.push_back(std::move(request));
      } else if (state == State::Reading) {
        respond(request.fd(), 408, "");
      } else if (state == State::Refused) {
        respond(request.fd(), request.refusal(), "");
      } else if (state == State::Complete) {
        complete.push_back(std::move(request));
      }
    }
    for (const local::IncomingRequest& request : complete) {
      const Clock::time_point started = Clock::now();
      invoke(request.fd(), request.body(), handler);
      const Clock::duration spent = Clock::now() - started;
      for (local::IncomingRequest& waiting : reading) waiting.postpone(spent);
    }
    incoming = std::move(reading);

    if (!accepting || (polled.back().revents & POLLIN) == 0) continue;
    while (incoming.size() < kMaxIncoming) {
      UniqueFd connection(
          ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (connection) {
        incoming.emplace_back(std::move(connection), Clock::now() + kRequestTime);
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory for a moment: wait instead of spinning.
        ::poll(nullptr, 0, 100);
        break;
      }
      return Error{ErrorKind::LocalIo, "LocalEndpointError",
                   std::string("accept: ") + systemErrorText(errno)};
    }
  }
}

void LocalEndpoint::invoke(int fd, std::string_view body, const Handler& handler) {
  Context context;
  context.requestId = "local-" + std::to_string(++invocations_);
  const logging::RequestScope scope(context.requestId);
  const Answer answer = answerInvocation(handler, std::move(context), {}, body);
  respond(fd, 200, answer.body, answer.isError);
}

}  // namespace lambda
