#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "lambda/local_request.h"

namespace lambda::local {

// One connection of the local invoke endpoint while its request comes in: a non-blocking
// socket read as its bytes arrive, so many can come in side by side while one is served.
class IncomingRequest {
 public:
  using Clock = std::chrono::steady_clock;

  enum class State {
    Reading,   // more to come
    Complete,  // head and body are in: invoke with body()
    Refused,   // answer refusal() at once
    Gone,      // the peer closed or failed before the request was whole: nothing to answer
  };

  // `deadline` bounds the whole request, not each read.
  IncomingRequest(UniqueFd socket, Clock::time_point deadline);

  // Takes what the socket holds now, without blocking.
  State receive();

  int fd() const { return socket_.get(); }
  Clock::time_point deadline() const { return deadline_; }
  // Moves the deadline by the time the endpoint spent serving others, which is not the
  // client's to pay for.
  void postpone(Clock::duration by) { deadline_ += by; }

  int refusal() const { return refusal_; }
  std::string_view body() const { return body_; }

 private:
  State take(std::string_view data);
  State judgeHead(std::size_t headEnd);

  UniqueFd socket_;
  Clock::time_point deadline_;
  std::string head_;  // what came before the head was whole
  bool headDone_ = false;
  Verdict verdict_;
  std::string body_;
  int refusal_ = 0;
};

}  // namespace lambda::local
