// The signed-request client over a scripted transport: request shape, retries, parallel rounds.
#include "aws/client.h"

#include <gtest/gtest.h>

#include "aws/crypto.h"
#include "base/percent_encoding.h"
#include "fake_session.h"

namespace {

using namespace std::chrono_literals;
using testing_aws::answer;
using testing_aws::Script;

// Scripted answers carry the service's error code as their whole body, so a test picks the retry
// decision through the text it passes to answer().
aws::ErrorCodeReader bodyIsCode() {
  return [](const net::Response& r) { return r.body; };
}

// Encodes the key here because the client sends and signs the path as it is given; slashes stay,
// so a key may span several path segments.
aws::ServiceRequest putObject(std::string key, std::string_view body) {
  aws::ServiceRequest request;
  request.method = "PUT";
  request.path = "/bucket/" + percent::encodeKeepingSlashes(key);
  request.body = body;
  return request;
}

TEST(Client, RekognitionRequestShape) {
  auto script = std::make_shared<Script>();
  script->outcomes = {answer(200, "{}")};
  const aws::Session session = testing_aws::scriptedSession(script);
  const aws::Client client(session, "rekognition", bodyIsCode());
  aws::ServiceRequest request;
  request.method = "POST";
  request.headers = {{"X-Amz-Target", "RekognitionService.DetectLabels"},
                     {"Content-Type", "application/x-amz-json-1.1"}};
  request.body = "{}";
  ASSERT_TRUE(client.send(request));
  ASSERT_EQ(script->sent.size(), 1u);
  const auto& sent = script->sent[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://rekognition.eu-central-1.amazonaws.com/");
  EXPECT_EQ(sent.body, "{}");
  EXPECT_EQ(sent.header("Host"), "rekognition.eu-central-1.amazonaws.com");
  EXPECT_EQ(sent.header("X-Amz-Date"), "20150830T123600Z");
  // This service gets no content hash header, while the S3 tests below expect one.
  EXPECT_EQ(sent.header("X-Amz-Content-Sha256"), "<absent>");
  // The default scripted credentials hold an id and a secret but no session token, so there is
  // nothing to send here.
  EXPECT_EQ(sent.header("X-Amz-Security-Token"), "<absent>");
  EXPECT_EQ(sent.header("User-Agent"), "image-pipeline/" PIPELINE_VERSION " cpp/23");
  // The request's own two headers are signed along with the host and date. User-Agent is sent but
  // is not in the signed list. The signature value is left open here; the S3 test below compares a
  // complete one.
  EXPECT_TRUE(sent.header("Authorization")
                  .starts_with("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/eu-central-1/"
                               "rekognition/aws4_request, SignedHeaders=content-type;host;"
                               "x-amz-date;x-amz-target, Signature="));
}

TEST(Client, PassesTheInvocationsTraceIdOnUnsigned) {
  auto script = std::make_shared<Script>();
  script->outcomes = {answer(200, "{}")};
  aws::Session session = testing_aws::scriptedSession(script);
  std::string traceId =
      "Root=1-5759e988-bd862e3fe1be46a994272793;Parent=53995c3f42cd8ad8;Sampled=1";
  // Captures the string by reference, so the assignments further down change what the later sends
  // read without building a new session.
  session.traceId = [&] { return traceId; };
  ASSERT_TRUE(aws::Client(session, "s3", bodyIsCode()).send(putObject("k", "x")));
  // A value that is not header text (a line break would start another field) is left out, and
  // so is an empty one.
  traceId = "Root=1\r\nX-Injected: 1";
  ASSERT_TRUE(aws::Client(session, "s3", bodyIsCode()).send(putObject("k", "x")));
  traceId = "";
  ASSERT_TRUE(aws::Client(session, "s3", bodyIsCode()).send(putObject("k", "x")));
  ASSERT_EQ(script->sent.size(), 3u);
  EXPECT_EQ(script->sent[0].header("X-Amzn-Trace-Id"),
            "Root=1-5759e988-bd862e3fe1be46a994272793;Parent=53995c3f42cd8ad8;Sampled=1");
  // SignedHeaders lists names in lower case, hence the lower-case search; finding the name would
  // mean the trace id had become part of the signature.
  EXPECT_EQ(script->sent[0].header("Authorization").find("x-amzn-trace-id"), std::string::npos);
  EXPECT_EQ(script->sent[1].header("X-Amzn-Trace-Id"), "<absent>");
  EXPECT_EQ(script->sent[2].header("X-Amzn-Trace-Id"), "<absent>");
}

TEST(Client, S3SignsThePathAsSentWithContentHashAndProductToken) {
  auto script = std::make_shared<Script>();
  script->outcomes = {answer(200)};
  const aws::Session session =
      testing_aws::scriptedSession(script, {{"AWS_ACCESS_KEY_ID", "AKID"},
                                            {"AWS_SECRET_ACCESS_KEY", "S"},
                                            {"AWS_SESSION_TOKEN", "TOKEN"}});
  const aws::Client client(session, "s3", bodyIsCode(), "upload-manager/1");
  aws::ServiceRequest request = putObject("a b?.png", "body");
  // Query values are given raw and encoded by the client: x/y becomes x%2Fy in the URL. The path
  // is already encoded, and a second pass would turn its %20 into %2520.
  request.query = {{"partNumber", "2"}, {"uploadId", "x/y"}};
  request.hostPrefix = "";
  ASSERT_TRUE(client.send(request));
  const auto& sent = script->sent.at(0);
  EXPECT_EQ(
      sent.url,
      "https://s3.eu-central-1.amazonaws.com/bucket/a%20b%3F.png?partNumber=2&uploadId=x%2Fy");
  EXPECT_EQ(sent.header("X-Amz-Content-Sha256"), aws::crypto::sha256Hex("body"));
  EXPECT_EQ(sent.header("X-Amz-Security-Token"), "TOKEN");
  EXPECT_EQ(sent.header("User-Agent"),
            "image-pipeline/" PIPELINE_VERSION " cpp/23 upload-manager/1");
  EXPECT_NE(sent.header("Authorization")
                .find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token,"),
            std::string::npos);

  // The signature covers the path exactly as sent: re-sign independently and compare.
  std::vector<net::Header> expected = {{"Host", "s3.eu-central-1.amazonaws.com"},
                                       {"X-Amz-Content-Sha256", aws::crypto::sha256Hex("body")}};
  // Uses the script's first clock reading, 1440938160, because the date is part of what is signed.
  // The query goes in raw, as in the request. The list holds only headers that take part in the
  // signature, so User-Agent is absent from it.
  aws::sigv4::sign(expected, "PUT", "/bucket/a%20b%3F.png", request.query,
                   aws::crypto::sha256Hex("body"), aws::sigv4::PathRule::AsSent,
                   aws::Credentials("AKID", "S", "TOKEN"), "eu-central-1", "s3",
                   std::chrono::system_clock::from_time_t(1440938160));
  // Relies on sign() appending Authorization as the last header; anything appended after it would
  // make back() the wrong one.
  EXPECT_EQ(sent.header("Authorization"), expected.back().value);
}

TEST(Client, GivenPayloadHashAndVirtualHostedStyle) {
  auto script = std::make_shared<Script>();
  script->outcomes = {answer(200)};
  const aws::Session session = testing_aws::scriptedSession(script);
  const aws::Client client(session, "s3", bodyIsCode());
  aws::ServiceRequest request = putObject("k", "body");
  request.path = "/k";
  request.hostPrefix = "bucket.";
  // A payload hash set on the request takes the place of the one computed from the body, so the
  // header carries this literal although the body is not empty.
  request.payloadHash = std::string(aws::kUnsignedPayload);
  ASSERT_TRUE(client.send(request));
  const auto& sent = script->sent.at(0);
  // The prefix goes directly in front of the endpoint's host, so it must bring its own dot. The
  // URL and the Host header have to agree, since Host is signed.
  EXPECT_EQ(sent.url, "https://bucket.s3.eu-central-1.amazonaws.com/k");
  EXPECT_EQ(sent.header("Host"), "bucket.s3.eu-central-1.amazonaws.com");
  EXPECT_EQ(sent.header("X-Amz-Content-Sha256"), "UNSIGNED-PAYLOAD");
}

TEST(Client, RetriesUpToFourAttemptsResigningEach) {
  auto script = std::make_shared<Script>();
  // A single outcome repeats for every attempt, so only the client's own limit can end the loop.
  script->outcomes = {answer(500, "InternalError")};
  script->random = 7;
  const aws::Session session = testing_aws::scriptedSession(script);
  const aws::Client client(session, "s3", bodyIsCode());
  const auto outcome = client.send(putObject("k", "b"));
  ASSERT_TRUE(outcome);
  // When the attempts run out on an HTTP answer, the caller gets that last answer as a value and
  // not as an error, so it must still look at the status.
  EXPECT_EQ(outcome->status, 500);
  ASSERT_EQ(script->sent.size(), 4u);
  // The scripted random number 7 comes out as a pause of 7 microseconds. Four attempts have three
  // gaps, and there is no pause after the last one.
  EXPECT_EQ(script->sleeps, (std::vector<std::chrono::microseconds>{7us, 7us, 7us}));
  EXPECT_EQ(script->sent[0].header("X-Amz-Date"), "20150830T123600Z");
  // The scripted clock moves one second per reading, so the attempts are dated :00, :01, :02 and
  // :03. This holds only while the client reads the clock exactly once per attempt.
  EXPECT_EQ(script->sent[3].header("X-Amz-Date"), "20150830T123603Z");
  EXPECT_NE(script->sent[0].header("Authorization"), script->sent[3].header("Authorization"));
}

TEST(Client, StopsAtTheFirstAnswerThatIsNotRetryable) {
  // The error code decides, not the status alone: 400 is retried with ThrottlingException or
  // RequestTimeout but is final with InvalidImageFormatException. Where a 200 is queued behind a
  // final answer, as for access denied, a wrong retry would end in success and show at once.
  const struct {
    const char* what;
    std::vector<Result<net::Response>> outcomes;
    std::size_t attempts;
    long finalStatus;  // 0: transport error
  } cases[] = {
      {"throttled once then OK", {answer(400, "ThrottlingException"), answer(200)}, 2, 200},
      {"slow down twice then OK",
       {answer(503, "SlowDown"), answer(503, "SlowDown"), answer(200)},
       3,
       200},
      {"client error at once", {answer(400, "InvalidImageFormatException")}, 1, 400},
      {"access denied at once", {answer(403, "AccessDeniedException"), answer(200)}, 1, 403},
      {"request timeout then OK", {answer(400, "RequestTimeout"), answer(200)}, 2, 200},
      {"reset then OK", {std::unexpected(testing_aws::transportFailure()), answer(200)}, 2, 200},
      {"reset four times", {std::unexpected(testing_aws::transportFailure())}, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto script = std::make_shared<Script>();
    script->outcomes = c.outcomes;
    const aws::Session session = testing_aws::scriptedSession(script);
    const auto outcome = aws::Client(session, "rekognition", bodyIsCode()).send(putObject("k", ""));
    EXPECT_EQ(script->sent.size(), c.attempts);
    // Pauses fall only between attempts, so an immediate final answer has none.
    EXPECT_EQ(script->sleeps.size(), c.attempts - 1);
    if (c.finalStatus == 0) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().type, "RequestError");
      EXPECT_EQ(outcome.error().message,
                "RequestError: send request failed\ncaused by: Recv failure: Connection reset by "
                "peer");
      // The wrapper says what its cause says, libcurl's code included.
      EXPECT_EQ(outcome.error().kind, ErrorKind::Transient);
      EXPECT_EQ(outcome.error().curlCode, CURLE_RECV_ERROR);
    } else {
      ASSERT_TRUE(outcome);
      EXPECT_EQ(outcome->status, c.finalStatus);
    }
  }
}

// The error type alone does not tell whether a retry makes sense: these failures end up with the
// same RequestError type as a connection reset. The kind makes the difference, and it must survive
// the wrapping so that callers can decide by it too.
TEST(Client, AFailureAnotherAttemptWouldMeetAgainIsNotRetried) {
  const struct {
    const char* cause;
    ErrorKind kind;
  } cases[] = {{"unsupported protocol scheme", ErrorKind::BadInput},
               {"no Host in request URL", ErrorKind::BadInput},
               {"SSL certificate problem: self-signed certificate", ErrorKind::Refused}};
  for (const auto& [cause, kind] : cases) {
    SCOPED_TRACE(cause);
    auto script = std::make_shared<Script>();
    // The 200 behind the failure is bait: a client that tried again would succeed, and the checks
    // below would fail.
    script->outcomes = {std::unexpected(Error{kind, std::string(net::kTransportError), cause}),
                        answer(200)};
    const aws::Session session = testing_aws::scriptedSession(script);
    const auto outcome = aws::Client(session, "rekognition", bodyIsCode()).send(putObject("k", ""));
    EXPECT_EQ(script->sent.size(), 1u);
    EXPECT_TRUE(script->sleeps.empty());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().type, "RequestError");
    EXPECT_EQ(outcome.error().message,
              std::string("RequestError: send request failed\ncaused by: ") + cause);
    EXPECT_EQ(outcome.error().kind, kind);
  }
}

TEST(Client, MissingCredentialsSendNothing) {
  auto script = std::make_shared<Script>();
  script->outcomes = {answer(200)};
  // An empty variable map leaves the credential chain with nothing to find, as the scripted
  // profile keys are empty too.
  const aws::Session session = testing_aws::scriptedSession(script, {});
  const aws::Client client(session, "s3", bodyIsCode());
  const auto one = client.send(putObject("k", ""));
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().type, "NoCredentialProviders");
  const std::vector<aws::ServiceRequest> two = {putObject("a", ""), putObject("b", "")};
  const auto all = client.sendAll(two);
  // The batch still gives one result per request, each with its own error, so callers can index by
  // request even when nothing was sent.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_FALSE(all[0]);
  EXPECT_FALSE(all[1]);
  EXPECT_TRUE(script->sent.empty());
}

TEST(Client, SendAllRetriesOnlyTheRetryableInRounds) {
  auto script = std::make_shared<Script>();
  // Counts attempts by URL, because within a round the position in the batch shifts as finished
  // requests drop out.
  std::map<std::string, int> attempts;
  script->respond = [&](const testing_aws::SentRequest& sent) -> Result<net::Response> {
    // Counts from 1, so "/slow" gets 503 on attempts 1 and 2 and 200 on attempt 3, while "/down"
    // fails every time.
    const int n = ++attempts[sent.url];
    if (sent.url.ends_with("/ok")) return answer(200, "", {{"ETag", "\"1\""}});
    if (sent.url.ends_with("/denied")) return answer(403, "AccessDenied");
    if (sent.url.ends_with("/slow")) return n < 3 ? answer(503, "SlowDown") : answer(200);
    return std::unexpected(testing_aws::transportFailure());  // "/down"
  };
  script->random = 1000;
  const aws::Session session = testing_aws::scriptedSession(script);
  const aws::Client client(session, "s3", bodyIsCode());
  const std::vector<aws::ServiceRequest> requests = {putObject("ok", "1"), putObject("slow", "2"),
                                                     putObject("denied", "3"),
                                                     putObject("down", "4")};
  // Outcomes stand in the order of the requests, although the requests finish in different rounds.
  const auto outcomes = client.sendAll(requests);
  ASSERT_EQ(outcomes.size(), 4u);
  ASSERT_TRUE(outcomes[0]);
  EXPECT_EQ(outcomes[0]->header("ETag"), "\"1\"");
  ASSERT_TRUE(outcomes[1]);
  EXPECT_EQ(outcomes[1]->status, 200);
  ASSERT_TRUE(outcomes[2]);
  // A refusal by the service is an answer with a status; only a request that got no answer, like
  // the last one, becomes an error.
  EXPECT_EQ(outcomes[2]->status, 403);
  ASSERT_FALSE(outcomes[3]);
  EXPECT_EQ(outcomes[3].error().type, "RequestError");
  // Round 1: all four; 2: slow and down; 3: slow and down; 4: down only.
  EXPECT_EQ(script->roundSizes, (std::vector<std::size_t>{4, 2, 2, 1}));
  // Each pause is shared by the whole round: the slow and down requests need five retries between
  // them, yet there are only three pauses.
  EXPECT_EQ(script->sleeps, (std::vector<std::chrono::microseconds>{1000us, 1000us, 1000us}));
  EXPECT_EQ(attempts["https://s3.eu-central-1.amazonaws.com/bucket/down"], 4);
  EXPECT_EQ(attempts["https://s3.eu-central-1.amazonaws.com/bucket/ok"], 1);
}

TEST(Client, CustomEndpointWithBasePath) {
  auto script = std::make_shared<Script>();
  script->outcomes = {answer(200)};
  aws::Session session = testing_aws::scriptedSession(script);
  // The base path /swift goes before the request's own path, and the port stays in the Host
  // header.
  session.s3 = *aws::parseEndpoint("http://127.0.0.1:8080/swift");
  ASSERT_TRUE(aws::Client(session, "s3", bodyIsCode()).send(putObject("k", "")));
  EXPECT_EQ(script->sent.at(0).url, "http://127.0.0.1:8080/swift/bucket/k");
  EXPECT_EQ(script->sent.at(0).header("Host"), "127.0.0.1:8080");
}

}  // namespace
