#include "lambda/incoming_request.h"

#include <sys/socket.h>

#include <cerrno>

namespace lambda::local {

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

IncomingRequest::IncomingRequest(UniqueFd socket, Clock::time_point deadline)
    : socket_(std::move(socket)), deadline_(deadline) {}

IncomingRequest::State IncomingRequest::receive() {
  char chunk[16384];
  while (true) {
    const ssize_t n = ::recv(socket_.get(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return State::Reading;
    if (n <= 0) return State::Gone;
    if (const State state = take(std::string_view(chunk, static_cast<std::size_t>(n)));
        state != State::Reading) {
      return state;
    }
  }
}

IncomingRequest::State IncomingRequest::take(std::string_view data) {
  if (!headDone_) {
    // The head is looked for in what came so far; bytes after it start the body.
    const std::size_t before = head_.size();
    head_.append(data);
    const std::optional<std::size_t> headEnd = headLength(head_);
    if (!headEnd) {
      if (head_.size() <= kMaxHeadBytes) return State::Reading;
      refusal_ = 431;
      return State::Refused;
    }
    const State state = judgeHead(*headEnd);
    if (state != State::Reading) return state;
    data.remove_prefix(*headEnd - before);
    head_.resize(*headEnd);
  }
  // Bytes past the body (a pipelined request) are not served: one request per connection.
  body_.append(data.substr(0, verdict_.bodyLength - body_.size()));
  return body_.size() == verdict_.bodyLength ? State::Complete : State::Reading;
}

IncomingRequest::State IncomingRequest::judgeHead(std::size_t headEnd) {
  headDone_ = true;
  if (headEnd > kMaxHeadBytes) {
    refusal_ = 431;
    return State::Refused;
  }
  const std::optional<RequestHead> head =
      parseRequestHead(std::string_view(head_).substr(0, headEnd));
  verdict_ = head ? judge(*head) : Verdict{400};
  if (verdict_.status != 0) {
    refusal_ = verdict_.status;
    return State::Refused;
  }
  const bool bodyFollows = head_.size() - headEnd < verdict_.bodyLength;
  // Sent on a fresh connection whose send buffer is empty, so it never has to wait; a client
  // whose buffer is somehow full is one that does not read.
  if (verdict_.expectContinue && bodyFollows &&
      ::send(socket_.get(), kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
          static_cast<ssize_t>(kContinue.size())) {
    return State::Gone;
  }
  return State::Reading;
}

}  // namespace lambda::local
