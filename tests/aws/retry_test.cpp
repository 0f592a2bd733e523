// Which outcomes are retried, and how long the client waits before each retry.
#include "aws/retry.h"

#include <gtest/gtest.h>

#include "botocore_lists.h"
#include "fake_session.h"

namespace {

using namespace std::chrono_literals;
using testing_aws::answer;

aws::ErrorCodeReader codeIs(std::string code) {
  return [code](const net::Response&) { return code; };
}

TEST(Retry, ThrottlingCodesAreBotocoresStandardRetryModes) {
  for (std::string_view code : botocore_lists::kThrottlingErrorCodes) {
    EXPECT_TRUE(aws::isThrottlingCode(code)) << code;
  }
  // Codes compare exactly. botocore retries the last four as transient failures, not as
  // throttling.
  for (const char* code : {"", "throttling", "THROTTLING", "ThrottlingExceptionX", " SlowDown",
                           "AccessDenied", "InvalidImageFormatException", "RequestTimeout",
                           "RequestTimeoutException", "BadDigest", "IDPCommunicationError"}) {
    EXPECT_FALSE(aws::isThrottlingCode(code)) << code;
  }
}

TEST(Retry, WhichOutcomesAreRetried) {
  const struct {
    const char* what;
    Result<net::Response> outcome;
    std::string code;
    bool retry;
  } cases[] = {
      {"transport failure", std::unexpected(testing_aws::transportFailure()), "", true},
      {"other client failure", std::unexpected(Error{"Aborted", "stopped"}), "", false},
      {"lasting transport failure",
       std::unexpected(
           Error{std::string(net::kLastingTransportError), "unsupported protocol scheme"}),
       "", false},
      {"success", answer(200), "", false},
      {"500", answer(500), "InternalServerError", true},
      {"503 without code", answer(503), "", true},
      {"501", answer(501), "NotImplemented", false},
      {"429", answer(429), "", true},
      {"400 throttled", answer(400), "ThrottlingException", true},
      {"503 slow down", answer(503), "SlowDown", true},
      {"400 client error", answer(400), "InvalidImageFormatException", false},
      {"403", answer(403), "AccessDeniedException", false},
      {"404", answer(404), "NoSuchBucket", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(aws::isRetryable(c.outcome, codeIs(c.code)), c.retry) << c.what;
  }
}

TEST(Retry, FullJitterWithinExponentialBoundsAndCap) {
  const aws::RetryPolicy policy;  // base 40 ms, cap 1 s
  const std::uint64_t top = ~std::uint64_t{0};
  const struct {
    int retry;
    std::chrono::microseconds ceiling;
  } cases[] = {{1, 40ms}, {2, 80ms}, {3, 160ms}, {5, 640ms}, {6, 1s}, {40, 1s}};
  for (const auto& c : cases) {
    const auto range = static_cast<std::uint64_t>(c.ceiling.count()) + 1;
    EXPECT_EQ(aws::backoffDelay(policy, c.retry, 0), 0us) << c.retry;
    EXPECT_EQ(aws::backoffDelay(policy, c.retry, range - 1), c.ceiling) << c.retry;
    EXPECT_EQ(aws::backoffDelay(policy, c.retry, range), 0us) << c.retry;
    EXPECT_LE(aws::backoffDelay(policy, c.retry, top), c.ceiling) << c.retry;
    EXPECT_EQ(aws::backoffDelay(policy, c.retry, 12345), std::chrono::microseconds(12345 % range));
  }
}

}  // namespace
