/*
 * Tests label detection from the image to the names, or to the error text. DetectLabelsBody wraps
 * an image source as JSON with Base64 and can be read from any offset, which lets the client hash
 * it once and read it again for each attempt. The parsers for answers and errors are checked on
 * their own first, then through detectLabels over a scripted transport. The DetectLabels fixture
 * supplies that transport, and a test sets its outcomes before it expects an answer.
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

// The whole body, read through pieces of `piece` bytes.
std::string readBody(const net::BodySource& body, std::size_t piece) {
  std::string out(body.size(), '\0');
  for (std::size_t at = 0; at < out.size(); at += piece) {
    // The last piece is cut to what is left: 10 bytes in pieces of 7 are read as 7 and 3.
    const std::size_t n = std::min(piece, out.size() - at);
    EXPECT_TRUE(body.read(at, std::span(out.data() + at, n)));
  }
  return out;
}

// An image source that counts the reads from its start (one per pass) and the bytes read.
struct CountingImage final : net::BodySource {
  explicit CountingImage(std::string image) : bytes(std::move(image)) {}
  std::uint64_t size() const override { return bytes.size(); }
  Status read(std::uint64_t offset, std::span<char> into) const override {
    bytesRead += into.size();
    // A read at offset 0 counts as the start of a pass, so reading the first bytes twice within
    // one pass would count as two.
    if (offset == 0) ++passes;
    return rekognition::BytesBody(bytes).read(offset, into);
  }
  std::string bytes;
  mutable std::uint64_t bytesRead = 0;
  mutable int passes = 0;
};

TEST(Rekognition, RequestBodyIsTheImageOnly) {
  // The four bytes of the first image make one full group and one padded group, "iVBO" and "Rw==".
  // The zero byte is built with a count because the literal "\0" would give an empty string.
  for (const auto& [image, body] : std::initializer_list<std::pair<std::string, std::string>>{
           {"\x89PNG", R"({"Image":{"Bytes":"iVBORw=="}})"},
           {"abc", R"({"Image":{"Bytes":"YWJj"}})"},
           {std::string(1, '\0'), R"({"Image":{"Bytes":"AA=="}})"},
       }) {
    const rekognition::BytesBody bytes(image);
    EXPECT_EQ(readBody(rekognition::DetectLabelsBody(bytes), 1 << 16), body);
  }
}

TEST(Rekognition, StreamedBodyIsTheBase64BodyReadInAnyPieces) {
  // Sizes 0 to 5 and each remainder mod 3 around the encoder's 48 KiB stretch, read in pieces
  // that cut groups, the wrapper and the stretches anywhere.
  for (std::size_t size : {0, 1, 2, 3, 4, 5, 49151, 49152, 49153, 98305, 300001}) {
    std::string image(size, '\0');
    // The product alone repeats every 256 bytes. Adding i / 7 shifts it, so bytes taken from a
    // wrong offset do not match by chance of alignment.
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<char>(i * 131 + i / 7);
    const rekognition::BytesBody bytes(image);
    const rekognition::DetectLabelsBody body(bytes);
    const std::string expected = R"({"Image":{"Bytes":")" + base64::encode(image) + R"("}})";
    // 19 is the length of the JSON before the Base64 text and 3 that of the closing part. In
    // between, each started group of three bytes takes four characters: size 4 gives 19 + 8 + 3 =
    // 30.
    EXPECT_EQ(body.size(), 19 + (size + 2) / 3 * 4 + 3) << size;
    ASSERT_EQ(body.size(), expected.size()) << size;
    for (std::size_t piece : {1, 7, 16384, 65536, 1 << 20}) {
      // Single-byte reads are kept to the small sizes: the largest image has a body of 400026
      // bytes and would need as many calls.
      if (piece == 1 && size > 5000) continue;
      ASSERT_EQ(readBody(body, piece), expected) << size << " in pieces of " << piece;
    }
    // Reads from anywhere, as a rewind and a resend ask for.
    std::string middle(10, '\0');
    // The ten bytes end just before the closing part, so they cover the end of the Base64 text
    // with its padding. For an empty image the body is 22 bytes long, so the offset is 9 and still
    // in range.
    ASSERT_TRUE(body.read(expected.size() - 13, middle));
    EXPECT_EQ(middle, expected.substr(expected.size() - 13, 10));
  }
}

TEST(Rekognition, LabelNames) {
  // An empty list and nullopt differ: a missing, null or empty Labels is a valid answer without
  // names, while a wrong type or broken JSON gives nullopt. An entry whose Name is missing or null
  // is skipped, an empty Name is kept, and one Name of the wrong type rejects the whole answer.
  const struct {
    std::string_view body;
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

TEST(Rekognition, JsonErrors) {
  // The code is the part of __type after the last "#", or else the header up to its first colon,
  // and "message" wins over "Message". An empty body is accepted with an empty code. A body that
  // is not a JSON object gives no error unless the header supplies the code.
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
    // Stops the test on a mismatch, so the expected pair is read below only when it exists.
    ASSERT_EQ(error.has_value(), c.error.has_value()) << c.body;
    if (error) {
      EXPECT_EQ(error->code, c.error->first) << c.body;
      EXPECT_EQ(error->message, c.error->second) << c.body;
    }
  }
}

class DetectLabels : public testing::Test {
 protected:
  // Must be declared before session, whose initializer uses it. Each test gets a new pair, so no
  // requests or clock steps carry over.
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
  EXPECT_EQ(sent.body, R"({"Image":{"Bytes":"YWJj"}})");
}

TEST_F(DetectLabels, EmptyImageIsRefusedBeforeSending) {
  const auto names = rekognition::detectLabels(session, rekognition::BytesBody(""));
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().message,
            "InvalidParameter: 1 validation error(s) found.\n- minimum field size of 1, "
            "DetectLabelsInput.Image.Bytes.\n");
  // The script has no outcomes, so a request sent by mistake would also make outcomes.at throw.
  EXPECT_TRUE(script->sent.empty());
}

TEST_F(DetectLabels, ServiceErrorsInSdkForm) {
  // The throttled 400 and both 5xx answers use up four attempts. An empty error body becomes
  // UnknownError, an unreadable one SerializationError. A 200 that cannot be decoded is an error
  // as well but is not sent again. The request id is found under either spelling of its header.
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
    // All rows share the fixture's script, and the next outcome is picked by the size of sent, so
    // the list is emptied to start each row at its first outcome and to count only its own
    // attempts.
    script->sent.clear();
    script->outcomes = {c.response};
    const auto names = rekognition::detectLabels(session, rekognition::BytesBody("abc"));
    ASSERT_FALSE(names) << c.message;
    EXPECT_EQ(names.error().message, c.message);
    EXPECT_EQ(script->sent.size(), c.attempts) << c.message;
  }
}

TEST_F(DetectLabels, ThrottledOnceThenAnswered) {
  script->outcomes = {answer(400, R"({"__type":"ThrottlingException","message":"slow"})"),
                      answer(200, R"({"Labels":[{"Name":"Cat"}]})")};
  const auto names = rekognition::detectLabels(session, rekognition::BytesBody("abc"));
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, Names{"Cat"});
  // The throttling code sits in the JSON body, so the second request shows that detectLabels hands
  // the client a reader for that format.
  EXPECT_EQ(script->sent.size(), 2u);
}

}  // namespace

TEST_F(DetectLabels, StreamedBodyIsSignedAsInMemoryAndReadAgainForEachAttempt) {
  std::string image(100001, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + i / 251);
  const std::string expected = R"({"Image":{"Bytes":")" + base64::encode(image) + R"("}})";
  const auto throttledThenAnswered = std::vector<Result<net::Response>>{
      answer(400, R"({"__type":"ThrottlingException","message":"slow"})"),
      answer(200, R"({"Labels":[{"Name":"Dog"}]})")};

  script->outcomes = throttledThenAnswered;
  // Counts reads of the raw image, not of the Base64 body the transport sees.
  const CountingImage counting(image);
  ASSERT_TRUE(rekognition::detectLabels(session, counting));
  ASSERT_EQ(script->sent.size(), 2u);
  EXPECT_EQ(script->sent[0].body, expected);
  EXPECT_EQ(script->sent[1].body, expected);
  // One pass for the hash, one per attempt; a group cut by a read's end is read again.
  EXPECT_EQ(counting.passes, 3);
  EXPECT_GE(counting.bytesRead, 3 * image.size());
  // The body is 133358 bytes, so one pass takes 9 reads of up to 16384. Each read may fetch up to
  // 3 image bytes again, which allows 3 * 3 * 9 = 81 bytes on top of three full passes.
  EXPECT_LE(counting.bytesRead, 3 * image.size() + 3 * 3 * (expected.size() / 16384 + 1));

  // The same request with the body in memory, at the same instants, signs the same.
  const auto inMemory = std::make_shared<Script>();
  // A second script starts its clock at the same instant, so both attempts carry the same dates as
  // the streamed ones. Sharing one script would move the clock on and change each signature.
  inMemory->outcomes = throttledThenAnswered;
  const aws::Session memorySession = testing_aws::scriptedSession(inMemory);
  aws::ServiceRequest request;
  request.method = "POST";
  request.headers = {{"X-Amz-Target", "RekognitionService.DetectLabels"},
                     {"Content-Type", "application/x-amz-json-1.1"}};
  request.body = expected;
  // The code has to be read from the JSON here too, or the throttled answer would not be retried
  // and the second signature would be missing.
  ASSERT_TRUE(aws::Client(memorySession, "rekognition", rekognition::errorCode).send(request));
  ASSERT_EQ(inMemory->sent.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // The signature covers the payload hash, so equal values show that hashing the stream in
    // pieces gives the same result as hashing the body in memory.
    EXPECT_EQ(script->sent[i].header("Authorization"), inMemory->sent[i].header("Authorization"));
  }
}

TEST_F(DetectLabels, AnImageThatCannotBeReadForTheHashSendsNothing) {
  struct Unreadable final : net::BodySource {
    // The size is not zero, so the refusal of empty images does not get in first and the failing
    // read is reached.
    std::uint64_t size() const override { return 10; }
    Status read(std::uint64_t, std::span<char>) const override {
      return fail(ErrorKind::LocalIo, "ReadError", "read /tmp/x.jpg: Input/output error");
    }
  } unreadable;
  const auto names = rekognition::detectLabels(session, unreadable);
  ASSERT_FALSE(names);
  // The read error comes back with its own type and text, not wrapped as a RequestError, because
  // it happens before there is a request to send.
  EXPECT_EQ(names.error().type, "ReadError");
  EXPECT_EQ(names.error().message, "read /tmp/x.jpg: Input/output error");
  EXPECT_TRUE(script->sent.empty());
}
