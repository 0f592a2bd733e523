#include "intake/screening.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../aws/fake_session.h"
#include "../aws/temp_dir.h"

namespace {

using testing_aws::answer;
using testing_aws::Script;
using Names = std::vector<std::string>;

TEST(Screening, EveryLabelIsKeptAndCatAnywhereRefuses) {
  const struct {
    Names labels;
    bool ok;
  } cases[] = {
      {{"Animal", "Cat", "Pet"}, false},
      {{}, true},
      {{"Dog", "Pet", "Animal"}, true},
      {{"Cattle"}, false},
      {{"Caterpillar"}, false},
      {{"Catamaran"}, false},
      {{"Bobcat"}, true},
      {{"Wildcat"}, true},
      {{"cat"}, true},
      {{"CAT"}, true},
      {{"Siamese Cat"}, false},
      {{"Cat", "Dog", "Cat"}, false},  // a refusal does not stop the walk through the labels
  };
  for (const auto& c : cases) {
    const Verdict verdict = judgeLabels(c.labels);
    EXPECT_EQ(verdict.ok, c.ok) << formatLabels(c.labels);
    EXPECT_EQ(verdict.labels, c.labels);
  }
}

TEST(Screening, LabelsLogLine) {
  EXPECT_EQ(formatLabels({}), "[]");
  EXPECT_EQ(formatLabels({"Dog"}), "[Dog]");
  EXPECT_EQ(formatLabels({"Dog", "Pet", "Animal"}), "[Dog Pet Animal]");
  EXPECT_EQ(formatLabels({"Golden Retriever", ""}), "[Golden Retriever ]");
  // A name cannot end the line or forge another; the verdict still reads the names as they are.
  const std::string withNul("\tCat\0", 5);
  EXPECT_EQ(formatLabels({"Dog]\nDone: forged", withNul}), "[Dog]\\nDone: forged \\tCat\\x00]");
  EXPECT_FALSE(judgeLabels({withNul}).ok);
}

class ScreenImage : public testing::Test {
 protected:
  Verdict screen(const std::string& path) {
    testing::internal::CaptureStdout();
    Verdict verdict = screenImage(session, path);
    log = testing::internal::GetCapturedStdout();
    return verdict;
  }

  TempDir dir;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  aws::Session session = testing_aws::scriptedSession(script);
  std::string log;
};

TEST_F(ScreenImage, SendsTheFileAndJudgesTheLabels) {
  script->outcomes = {
      answer(200, R"({"Labels":[{"Name":"Animal"},{"Name":"Cat"},{"Name":"Pet"}]})")};
  const Verdict verdict = screen(dir.write("cat.jpg", "JPEGDATA"));
  EXPECT_FALSE(verdict.ok);
  EXPECT_EQ(verdict.labels, (Names{"Animal", "Cat", "Pet"}));
  EXPECT_EQ(log, "");
  ASSERT_EQ(script->sent.size(), 1u);
  EXPECT_EQ(script->sent[0].body, R"({"Image":{"Bytes":"SlBFR0RBVEE="}})");
}

TEST_F(ScreenImage, FailuresPassThePictureWithOneLogEntry) {
  const std::string directory = dir.path("a-directory");
  ::mkdir(directory.c_str(), 0700);
  const struct {
    std::string path;
    std::vector<Result<net::Response>> outcomes;
    std::string log;
    std::size_t sent;
  } cases[] = {
      {dir.path("missing.jpg"), {answer(200, "{}")}, "Could not open image for recognition\n", 0},
      {directory, {answer(200, "{}")}, "Could not read image for recognition\n", 0},
      {dir.write("empty.jpg", ""),
       {answer(200, "{}")},
       "Could not perform image recognition: InvalidParameter: 1 validation error(s) found.\n"
       "- minimum field size of 1, DetectLabelsInput.Image.Bytes.\n\n",
       0},
      {dir.write("bad.jpg", "x"),
       {answer(
           400,
           R"({"__type":"InvalidImageFormatException","Message":"Request has invalid image format"})",
           {{"x-amzn-RequestId", "r1"}})},
       "Could not perform image recognition: InvalidImageFormatException: Request has invalid "
       "image format\n\tstatus code: 400, request id: r1\n",
       1},
      {dir.write("down.jpg", "x"),
       {std::unexpected(testing_aws::transportFailure())},
       "Could not perform image recognition: RequestError: send request failed\ncaused by: Recv "
       "failure: Connection reset by peer\n",
       4},
  };
  for (const auto& c : cases) {
    script->sent.clear();
    script->outcomes = c.outcomes;
    const Verdict verdict = screen(c.path);
    EXPECT_TRUE(verdict.ok) << c.path;
    EXPECT_TRUE(verdict.labels.empty()) << c.path;
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(script->sent.size(), c.sent) << c.path;
  }
}

TEST_F(ScreenImage, MissingCredentialsFailOpen) {
  session = testing_aws::scriptedSession(script, {});
  script->outcomes = {answer(200, "{}")};
  const Verdict verdict = screen(dir.write("dog.jpg", "x"));
  EXPECT_TRUE(verdict.ok);
  EXPECT_TRUE(log.starts_with(
      "Could not perform image recognition: NoCredentialProviders: no valid providers in chain\n"))
      << log;
  EXPECT_TRUE(script->sent.empty());
}

}  // namespace
