#include "aws/retry.h"

#include <sys/random.h>

#include <algorithm>
#include <chrono>

#include "net/status_kind.h"

namespace aws {

namespace {

bool isThrottlingCode(std::string_view code) {
  static constexpr std::string_view kCodes[] = {
      "Throttling",
      "ThrottlingException",
      "ThrottledException",
      "RequestThrottledException",
      "TooManyRequestsException",
      "ProvisionedThroughputExceededException",
      "TransactionInProgressException",
      "RequestLimitExceeded",
      "BandwidthLimitExceeded",
      "LimitExceededException",
      "RequestThrottled",
      "SlowDown",
      "PriorRequestNotComplete",
      "EC2ThrottledException",
  };
  return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

// S3 answers 400 RequestTimeout when the request's body stopped arriving for a while, other
// services RequestTimeoutException: the next attempt sends it afresh.
bool isTimeoutCode(std::string_view code) {
  return code == "RequestTimeout" || code == "RequestTimeoutException";
}

}  // namespace

ErrorKind answerKind(long status, std::string_view code) {
  if (isThrottlingCode(code)) return ErrorKind::Throttled;
  if (isTimeoutCode(code)) return ErrorKind::Transient;
  return net::statusKind(status);
}

bool isRetryable(ErrorKind kind) {
  return kind == ErrorKind::Transient || kind == ErrorKind::Throttled;
}

bool isRetryable(const Result<net::Response>& outcome, const ErrorCodeReader& errorCode) {
  if (!outcome) return isRetryable(outcome.error().kind);
  const long status = outcome->status;
  if (net::isSuccess(status)) return false;
  return isRetryable(answerKind(status, errorCode ? errorCode(*outcome) : std::string()));
}

std::chrono::microseconds backoffDelay(const RetryPolicy& policy, int retry, std::uint64_t random) {
  const int doublings = std::clamp(retry - 1, 0, 30);
  const auto ceiling = std::min(policy.cap, policy.base * (std::int64_t{1} << doublings));
  const auto range = static_cast<std::uint64_t>(ceiling.count()) + 1;
  return std::chrono::microseconds(static_cast<std::int64_t>(random % range));
}

std::uint64_t systemRandom() {
  std::uint64_t value = 0;
  if (::getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
  // The kernel's pool is always ready once a Lambda process runs; should getrandom ever fail,
  // the clock still spreads retries out, which is all jitter is for.
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace aws
