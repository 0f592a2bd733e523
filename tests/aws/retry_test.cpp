// Which outcomes are retried, and how long the client waits before each retry.
#include "aws/retry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "botocore_lists.h"
#include "fake_session.h"

namespace {

using namespace std::chrono_literals;
using testing_aws::answer;

// Builds a reader that ignores the response and returns a fixed code, so a case can pair any
// status with any code without composing an error body. The string is captured by copy because the
// reader outlives the parameter.
aws::ErrorCodeReader codeIs(std::string code) {
  return [code](const net::Response&) { return code; };
}

TEST(Retry, DecidesAFailureByItsKindAlone) {
  const struct {
    ErrorKind kind;
    bool retry;
  } cases[] = {{ErrorKind::Transient, true},
               {ErrorKind::Throttled, true},
               {ErrorKind::Refused, false},
               {ErrorKind::BadInput, false},
               {ErrorKind::LocalIo, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(aws::isRetryable(c.kind), c.retry);
    // The type text plays no part: each type goes either way with the kind.
    for (std::string_view type : {net::kTransportError, std::string_view("ReadError")}) {
      // The outcome holds an error and no response, so the reader has nothing to read, and the
      // result must match that of the overload taking the bare kind.
      const Result<net::Response> failed = std::unexpected(Error{c.kind, std::string(type), "x"});
      EXPECT_EQ(aws::isRetryable(failed, codeIs("")), c.retry) << type;
    }
  }
}

TEST(Retry, ThrottlingAndTransientCodesAreBotocoresStandardRetryModes) {
  // Status 400 without a known code is Refused, so a Throttled result here can come only from the
  // code.
  for (std::string_view code : botocore_lists::kThrottlingErrorCodes) {
    EXPECT_EQ(aws::answerKind(400, code), ErrorKind::Throttled) << code;
  }
  // PriorRequestNotComplete is on both of botocore's lists; it is retried either way.
  for (std::string_view code : botocore_lists::kTransientErrorCodes) {
    EXPECT_TRUE(aws::isRetryable(aws::answerKind(400, code))) << code;
  }
  // Codes compare exactly; the legacy mode's BadDigest and IDPCommunicationError are not the
  // standard mode's.
  for (const char* code : {"", "throttling", "THROTTLING", "ThrottlingExceptionX", " SlowDown",
                           "requesttimeout", "RequestTimeoutX", "AccessDenied",
                           "InvalidImageFormatException", "BadDigest", "IDPCommunicationError"}) {
    // Falling back to Refused shows that codes are not matched by prefix, trimmed or case-folded:
    // " SlowDown" and "throttling" both miss.
    EXPECT_EQ(aws::answerKind(400, code), ErrorKind::Refused) << code;
  }
}

TEST(Retry, AnAnswerIsJudgedByItsCodeThenItsStatus) {
  // Pairs of rows show the precedence. 501 is Refused with NotImplemented but Throttled with
  // SlowDown, and 503 turns from Transient to Throttled with SlowDown, so a known code beats the
  // status. 408 is not retried by status: it needs a timeout code.
  const struct {
    long status;
    const char* code;
    ErrorKind kind;
  } cases[] = {
      {500, "InternalServerError", ErrorKind::Transient},
      {503, "", ErrorKind::Transient},
      {599, "", ErrorKind::Transient},
      {501, "NotImplemented", ErrorKind::Refused},
      {501, "SlowDown", ErrorKind::Throttled},
      {429, "", ErrorKind::Throttled},
      {503, "SlowDown", ErrorKind::Throttled},
      {400, "RequestTimeout", ErrorKind::Transient},
      {408, "RequestTimeoutException", ErrorKind::Transient},
      {408, "", ErrorKind::Refused},
      {400, "", ErrorKind::Refused},
      {403, "AccessDeniedException", ErrorKind::Refused},
      {404, "NoSuchBucket", ErrorKind::Refused},
      {301, "PermanentRedirect", ErrorKind::Refused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(aws::answerKind(c.status, c.code), c.kind) << c.status << " " << c.code;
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
      {"other client failure", std::unexpected(Error{ErrorKind::Refused, "Aborted", "stopped"}), "",
       false},
      {"a body that cannot be read",
       std::unexpected(Error{ErrorKind::LocalIo, "ReadError", "read x: Input/output error"}), "",
       false},
      {"lasting transport failure",
       std::unexpected(Error{ErrorKind::BadInput, std::string(net::kTransportError),
                             "unsupported protocol scheme"}),
       "", false},
      {"success", answer(200), "", false},
      // A success is not read for a code.
      {"success naming a throttling code", answer(200), "SlowDown", false},
      {"500", answer(500), "InternalServerError", true},
      {"503 without code", answer(503), "", true},
      {"501", answer(501), "NotImplemented", false},
      {"429", answer(429), "", true},
      {"503 slow down", answer(503), "SlowDown", true},
      {"400 throttled", answer(400), "ThrottlingException", true},
      {"400 request timeout", answer(400), "RequestTimeout", true},
      {"400 client error", answer(400), "InvalidImageFormatException", false},
      {"403", answer(403), "AccessDeniedException", false},
      {"404", answer(404), "NoSuchBucket", false},
  };
  for (const auto& c : cases) {
    // The reader offers the row's code even for a 200, so the success row with SlowDown proves
    // that a success ends the decision before the code can count.
    EXPECT_EQ(aws::isRetryable(c.outcome, codeIs(c.code)), c.retry) << c.what;
  }
  // An answer is retried by its status when no reader is given.
  EXPECT_TRUE(aws::isRetryable(answer(503), nullptr));
  // With no reader there is no code to rescue a 400, so it stays refused, while 503 is transient
  // by status.
  EXPECT_FALSE(aws::isRetryable(answer(400), nullptr));
}

TEST(Retry, FullJitterWithinExponentialBoundsAndCap) {
  const aws::RetryPolicy policy;  // base 40 ms, cap 1 s
  const struct {
    int retry;
    std::chrono::microseconds ceiling;
  } cases[] = {{1, 40ms}, {2, 80ms}, {3, 160ms}, {5, 640ms}, {6, 1s}, {40, 1s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retry);
    // Full jitter: uniform over [0, ceiling]. Judged from many draws of a seeded generator, by
    // the range they cover and their mean, not by how the delay is computed.
    std::mt19937_64 random(20260101);
    constexpr int kDraws = 20000;
    std::chrono::microseconds least = c.ceiling, most = 0us;
    double sum = 0;
    for (int i = 0; i < kDraws; ++i) {
      const std::chrono::microseconds delay = aws::backoffDelay(policy, c.retry, random());
      ASSERT_GE(delay, 0us);
      ASSERT_LE(delay, c.ceiling);
      least = std::min(least, delay);
      most = std::max(most, delay);
      sum += static_cast<double>(delay.count());
    }
    const auto ceiling = static_cast<double>(c.ceiling.count());
    EXPECT_LT(static_cast<double>(least.count()), ceiling * 0.01);
    EXPECT_GT(static_cast<double>(most.count()), ceiling * 0.99);
    EXPECT_NEAR(sum / kDraws / ceiling, 0.5, 0.02);
    // The extreme random values stay within the bounds too.
    EXPECT_LE(aws::backoffDelay(policy, c.retry, ~std::uint64_t{0}), c.ceiling);
    EXPECT_EQ(aws::backoffDelay(policy, c.retry, 0), 0us);
  }
}

}  // namespace
