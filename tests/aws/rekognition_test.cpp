/*
 * Checks label detection from parsing to the wire: the label and error parsers are called directly
 * on literal bodies, then whole detectLabels calls run against a scripted session. The fixture's
 * Script supplies the outcomes and records what was sent, so a test sets outcomes first, makes the
 * call, and then reads the sent list. Image bytes reach detectLabels either through a BodySource
 * or as a body that DetectLabelsBodyMaker finished earlier, and both ways must give the same
 * requests. Runs that share one Script have to clear its sent list in between, since the counts
 * are absolute.
 */
#include "aws/rekognition.h"

#include <gtest/gtest.h>

#include "aws/client.h"
#include "base/base64.h"
#include "fake_session.h"

namespace {

using testing_aws::answer;
using testing_aws::Script;
namespace rekognition = aws::rekognition;
using Names = std::vector<std::string>;

// An image source that counts the reads from its start (one per pass) and the bytes read.
struct CountingImage final : net::BodySource {
  explicit CountingImage(std::string image) : bytes(std::move(image)) {}
  std::uint64_t size() const override { return bytes.size(); }
  Status read(std::uint64_t offset, std::span<char> into) const override {
    // Counts the bytes asked for before the read is passed on, so a pass that starts somewhere
    // other than offset 0 still shows up in the total.
    bytesRead += into.size();
    if (offset == 0) ++passes;
    return rekognition::BytesBody(bytes).read(offset, into);
  }
  std::string bytes;
  // The counters are mutable because read is const in the interface, and the object under test is
  // itself const.
  mutable std::uint64_t bytesRead = 0;
  mutable int passes = 0;
};

// An absent or null Labels gives an empty list, and so does an empty array. Elements whose Name is
// absent or null are skipped, but an empty string counts as a name and is kept. A wrong type
// anywhere on the path to a name fails the whole parse, so {"Name":5} gives no list at all, not a
// shorter one.
TEST(Rekognition, LabelNames) {
  const struct {
    std::string_view body;
    // nullopt stands for a body that cannot be parsed, which must stay distinct from a valid
    // answer with no labels.
    std::optional<Names> names;
  } cases[] = {
      {R"({"Labels":[{"Name":"Animal","Confidence":99.1,"Parents":[]},{"Name":"Cat"},{"Name":"Pet"}],
          "LabelModelVersion":"3.0","OrientationCorrection":"ROTATE_0"})",
       Names{"Animal", "Cat", "Pet"}},
      {R"({"Labels":[]})", Names{}},
      {R"({})", Names{}},
      {R"({"Labels":null})", Names{}},
      {R"({"Labels":[{"Confidence":50},{"Name":null},{"Name":"Dog"}]})", Names{"Dog"}},
      {R"({"Labels":[{"Name":"caf\u00e9 \"x\""}]})", Names{"caf\xc3\xa9 \"x\""}},
      {R"({"Labels":[{"Name":""}]})", Names{""}},
      {R"({"Labels":{"Name":"Cat"}})", std::nullopt},
      {R"({"Labels":["Cat"]})", std::nullopt},
      {R"({"Labels":[{"Name":5}]})", std::nullopt},
      {R"([{"Name":"Cat"}])", std::nullopt},
      {R"({"Labels":[{"Name":"Cat"})", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rekognition::parseLabelNames(c.body), c.names) << c.body;
}

// The code is what follows the last '#' of __type, so "a#b#ThrottlingException" becomes
// "ThrottlingException". Without a __type the header supplies it, cut at the first ':'. When both
// spellings of the message are present the lowercase one wins. An empty body still yields an error
// with empty texts, whereas a body that is no JSON object yields one only if the header names a
// code.
TEST(Rekognition, JsonErrors) {
  const struct {
    std::string_view body;
    std::optional<std::string_view> header;
    std::optional<std::pair<std::string, std::string>> error;
  } cases[] = {
      {R"({"__type":"InvalidImageFormatException","Message":"Request has invalid image format"})",
       {},
       {{"InvalidImageFormatException", "Request has invalid image format"}}},
      {R"({"__type":"com.amazonaws.rekognition#AccessDeniedException","message":"denied"})",
       {},
       {{"AccessDeniedException", "denied"}}},
      {R"({"__type":"a#b#ThrottlingException","message":"m","Message":"M"})",
       {},
       {{"ThrottlingException", "m"}}},
      {R"({"message":"no type"})",
       "InternalServerError:http://internal.amazon.com/coral/x/",
       {{"InternalServerError", "no type"}}},
      {"", "ThrottlingException", {{"ThrottlingException", ""}}},
      {"", {}, {{"", ""}}},
      {R"({"__type":7,"message":["x"]})", {}, {{"", ""}}},
      {"<html>Bad Gateway</html>", {}, std::nullopt},
      {"<html>Slow Down</html>", "ThrottlingException", {{"ThrottlingException", ""}}},
      {"[]", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto error = rekognition::parseJsonError(c.body, c.header);
    // Stops on a mismatch, because the block below dereferences both optionals after testing just
    // one of them.
    ASSERT_EQ(error.has_value(), c.error.has_value()) << c.body;
    if (error) {
      EXPECT_EQ(error->code, c.error->first) << c.body;
      EXPECT_EQ(error->message, c.error->second) << c.body;
    }
  }
}

class DetectLabels : public testing::Test {
 protected:
  // Declared before session, whose initialiser uses it; members are initialised in declaration
  // order. Each test gets a fresh pair.
  std::shared_ptr<Script> script = std::make_shared<Script>();
  aws::Session session = testing_aws::scriptedSession(script);
};

TEST_F(DetectLabels, SendsTheJsonRequestAndReadsTheNames) {
  script->outcomes = {answer(200, R"({"Labels":[{"Name":"Dog"},{"Name":"Pet"}]})")};
  const auto names = rekognition::detectLabels(session, rekognition::BytesBody("abc"));
  ASSERT_TRUE(names) << names.error().message;
  EXPECT_EQ(*names, (Names{"Dog", "Pet"}));
  ASSERT_EQ(script->sent.size(), 1u);
  const auto& sent = script->sent[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://rekognition.eu-central-1.amazonaws.com/");
  EXPECT_EQ(sent.header("X-Amz-Target"), "RekognitionService.DetectLabels");
  EXPECT_EQ(sent.header("Content-Type"), "application/x-amz-json-1.1");
  // The three bytes "abc" fill one base64 group exactly, giving YWJj without padding.
  EXPECT_EQ(sent.body, R"({"Image":{"Bytes":"YWJj"}})");
}

TEST_F(DetectLabels, EmptyImageIsRefusedBeforeSending) {
  // A finished body that took no image bytes must be refused just as an empty source is, so the
  // size check cannot rest on the source alone.
  rekognition::DetectLabelsBodyMaker maker(10);
  maker.begin(0);
  const auto made = maker.finish(0);
  ASSERT_TRUE(made);
  for (const auto& names : {rekognition::detectLabels(session, rekognition::BytesBody("")),
                            rekognition::detectLabels(session, *made)}) {
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error().message,
              "InvalidParameter: 1 validation error(s) found.\n- minimum field size of 1, "
              "DetectLabelsInput.Image.Bytes.\n");
  }
  EXPECT_TRUE(script->sent.empty());
}

// Four attempts are the first send plus three retries. The 502 shows that an undecodable error
// body is still retried by its status, while the 200 with a malformed body is sent once, since a
// success is not retried. The request id is found under either spelling of its header and is left
// empty when there is none.
TEST_F(DetectLabels, ServiceErrorsInSdkForm) {
  const struct {
    net::Response response;
    std::size_t attempts;
    std::string message;
  } cases[] = {
      {answer(
           400,
           R"({"__type":"InvalidImageFormatException","Message":"Request has invalid image format"})",
           {{"x-amzn-RequestId", "req-1"}}),
       1,
       "InvalidImageFormatException: Request has invalid image format\n\tstatus code: 400, "
       "request id: req-1"},
      {answer(400, R"({"__type":"ThrottlingException","message":"Rate exceeded"})",
              {{"X-Amzn-RequestId", "req-2"}}),
       4, "ThrottlingException: Rate exceeded\n\tstatus code: 400, request id: req-2"},
      {answer(500, ""), 4, "UnknownError: \n\tstatus code: 500, request id: "},
      {answer(502, "<html>"), 4,
       "SerializationError: failed decoding JSON RPC error response\n\tstatus code: 502, request "
       "id: "},
      {answer(200, "{\"Labels\":{}}", {{"x-amzn-RequestId", "req-3"}}), 1,
       "SerializationError: failed decoding JSON RPC response\n\tstatus code: 200, request id: "
       "req-3"},
  };
  for (const auto& c : cases) {
    // The cases share one script; without this the second case would count 1 + 4 = 5 sends.
    script->sent.clear();
    script->outcomes = {c.response};
    const auto names = rekognition::detectLabels(session, rekognition::BytesBody("abc"));
    ASSERT_FALSE(names) << c.message;
    EXPECT_EQ(names.error().message, c.message);
    EXPECT_EQ(script->sent.size(), c.attempts) << c.message;
  }
}

// The throttling answer is consumed by the first attempt and never reaches the caller, who sees
// just the names of the second.
TEST_F(DetectLabels, ThrottledOnceThenAnswered) {
  script->outcomes = {answer(400, R"({"__type":"ThrottlingException","message":"slow"})"),
                      answer(200, R"({"Labels":[{"Name":"Cat"}]})")};
  const auto names = rekognition::detectLabels(session, rekognition::BytesBody("abc"));
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, Names{"Cat"});
  EXPECT_EQ(script->sent.size(), 2u);
}

}  // namespace

TEST_F(DetectLabels, TheBodyIsMadeOnceAndSignedAsTheClientWouldHashIt) {
  // 100001 is 3 * 33333 + 2, so the base64 text ends in a partial group with one '='. An encoder
  // that works in pieces must carry leftover bytes correctly to match.
  std::string image(100001, '\0');
  // With i * 7 alone the bytes would repeat every 256. The i / 251 term breaks that: image[0] is 0
  // but image[256] is 1792 + 1, which is 1 as a byte, so repeated or swapped pieces change the
  // body.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + i / 251);
  const std::string expected = R"({"Image":{"Bytes":")" + base64::encode(image) + R"("}})";
  const auto throttledThenAnswered = std::vector<Result<net::Response>>{
      answer(400, R"({"__type":"ThrottlingException","message":"slow"})"),
      answer(200, R"({"Labels":[{"Name":"Dog"}]})")};

  // The body in memory, hashed by the client itself, at the same instants.
  const auto inMemory = std::make_shared<Script>();
  inMemory->outcomes = throttledThenAnswered;
  const aws::Session memorySession = testing_aws::scriptedSession(inMemory);
  aws::ServiceRequest request;
  request.method = "POST";
  request.headers = {{"X-Amz-Target", "RekognitionService.DetectLabels"},
                     {"Content-Type", "application/x-amz-json-1.1"}};
  request.body = expected;
  // The error-code reader is needed here as well: it lets the client recognise the throttled 400
  // and send again, which gives a reference signature for both attempts.
  ASSERT_TRUE(aws::Client(memorySession, "rekognition", rekognition::errorCode).send(request));
  ASSERT_EQ(inMemory->sent.size(), 2u);

  // An ASSERT inside the lambda leaves just the lambda, which is enough to keep the indexing below
  // within bounds.
  auto expectSentAsInMemory = [&] {
    ASSERT_EQ(script->sent.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(script->sent[i].body, expected);
      // Authorization covers the payload hash and the signing time, so equal values show that the
      // body was hashed correctly and that each attempt was signed at the matching instant.
      EXPECT_EQ(script->sent[i].header("Authorization"), inMemory->sent[i].header("Authorization"));
    }
  };

  // From a source: read once, whatever the attempts.
  script->outcomes = throttledThenAnswered;
  const CountingImage counting(image);
  ASSERT_TRUE(rekognition::detectLabels(session, counting));
  expectSentAsInMemory();
  EXPECT_EQ(counting.passes, 1);
  // One pass from offset 0 and exactly image.size() bytes together rule out a second read, whole
  // or partial, for the retry.
  EXPECT_EQ(counting.bytesRead, image.size());

  // From a body made as the image came in, the clock set back.
  script->sent.clear();
  // The signature depends on the time, so this run has to start at the instant the in-memory run
  // started or no Authorization value would match.
  script->time = inMemory->time - std::chrono::seconds(2);
  script->outcomes = throttledThenAnswered;
  rekognition::DetectLabelsBodyMaker maker(image.size());
  // No size is given up front here; the total is supplied to finish, after the bytes have been
  // taken.
  maker.begin(std::nullopt);
  maker.take(std::as_bytes(std::span(image)));
  const auto made = maker.finish(image.size());
  ASSERT_TRUE(made);
  ASSERT_TRUE(rekognition::detectLabels(session, *made));
  expectSentAsInMemory();
}

TEST_F(DetectLabels, AnImageThatCannotBeReadSendsNothing) {
  struct Unreadable final : net::BodySource {
    // A size above zero gets past the minimum-size check, so the failure comes from read itself.
    std::uint64_t size() const override { return 10; }
    Status read(std::uint64_t, std::span<char>) const override {
      return fail(ErrorKind::LocalIo, "ReadError", "read /tmp/x.jpg: Input/output error");
    }
  } unreadable;
  const auto names = rekognition::detectLabels(session, unreadable);
  ASSERT_FALSE(names);
  // The source's error comes back with its type and message unchanged, not wrapped in a service
  // error.
  EXPECT_EQ(names.error().type, "ReadError");
  EXPECT_EQ(names.error().message, "read /tmp/x.jpg: Input/output error");
  EXPECT_TRUE(script->sent.empty());
}
