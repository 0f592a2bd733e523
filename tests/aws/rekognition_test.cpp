#include "aws/rekognition.h"

#include <gtest/gtest.h>

#include "fake_session.h"

namespace {

using testing_aws::answer;
using testing_aws::Script;
namespace rekognition = aws::rekognition;
using Names = std::vector<std::string>;

TEST(Rekognition, RequestBodyIsTheImageOnly) {
  EXPECT_EQ(rekognition::detectLabelsBody("\x89PNG"), R"({"Image":{"Bytes":"iVBORw=="}})");
  EXPECT_EQ(rekognition::detectLabelsBody("abc"), R"({"Image":{"Bytes":"YWJj"}})");
  EXPECT_EQ(rekognition::detectLabelsBody(std::string(1, '\0')), R"({"Image":{"Bytes":"AA=="}})");
}

TEST(Rekognition, LabelNames) {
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
    ASSERT_EQ(error.has_value(), c.error.has_value()) << c.body;
    if (error) {
      EXPECT_EQ(error->code, c.error->first) << c.body;
      EXPECT_EQ(error->message, c.error->second) << c.body;
    }
  }
}

class DetectLabels : public testing::Test {
 protected:
  std::shared_ptr<Script> script = std::make_shared<Script>();
  aws::Session session = testing_aws::scriptedSession(script);
};

TEST_F(DetectLabels, SendsTheJsonRequestAndReadsTheNames) {
  script->outcomes = {answer(200, R"({"Labels":[{"Name":"Dog"},{"Name":"Pet"}]})")};
  const auto names = rekognition::detectLabels(session, "abc");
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
  const auto names = rekognition::detectLabels(session, "");
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().message,
            "InvalidParameter: 1 validation error(s) found.\n- minimum field size of 1, "
            "DetectLabelsInput.Image.Bytes.\n");
  EXPECT_TRUE(script->sent.empty());
}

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
    script->sent.clear();
    script->outcomes = {c.response};
    const auto names = rekognition::detectLabels(session, "abc");
    ASSERT_FALSE(names) << c.message;
    EXPECT_EQ(names.error().message, c.message);
    EXPECT_EQ(script->sent.size(), c.attempts) << c.message;
  }
}

TEST_F(DetectLabels, ThrottledOnceThenAnswered) {
  script->outcomes = {answer(400, R"({"__type":"ThrottlingException","message":"slow"})"),
                      answer(200, R"({"Labels":[{"Name":"Cat"}]})")};
  const auto names = rekognition::detectLabels(session, "abc");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, Names{"Cat"});
  EXPECT_EQ(script->sent.size(), 2u);
}

}  // namespace
