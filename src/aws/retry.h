#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http_client.h"

namespace aws {

// Reads the service's error code from an error response: S3's XML <Code>, the JSON protocols'
// __type. "" when the answer names none.
using ErrorCodeReader = std::function<std::string(const net::Response& response)>;

// Up to three retries after the first attempt, with exponential backoff and full jitter: before
// retry n the client sleeps a uniformly random time in [0, min(cap, base * 2^(n-1))].
struct RetryPolicy {
  int maxAttempts = 4;
  std::chrono::microseconds base = std::chrono::milliseconds(40);
  std::chrono::microseconds cap = std::chrono::seconds(1);
};

// The kind of a service's answer that is an error, from its status and its error code: the
// codes AWS services answer with when throttling, across protocols, are Throttled; those for a
// request that timed out on the service's side (S3's 400 RequestTimeout) are Transient; any
// other answer is judged by its status (net::statusKind).
ErrorKind answerKind(long status, std::string_view code);

// Transient and throttled failures are retried; the others would meet the same end again.
bool isRetryable(ErrorKind kind);

// An error by its kind, an answer outside 2xx by answerKind; a success is never retried.
bool isRetryable(const Result<net::Response>& outcome, const ErrorCodeReader& errorCode);

// `retry` counts from 1; `random` is a uniformly distributed 64-bit value.
std::chrono::microseconds backoffDelay(const RetryPolicy& policy, int retry, std::uint64_t random);

// 64 random bits from the kernel (getrandom(2)); jitter needs no more than that.
std::uint64_t systemRandom();

}  // namespace aws
