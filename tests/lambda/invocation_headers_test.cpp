#include "lambda/invocation_headers.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using lambda::parseClientContext;
using lambda::parseCognitoIdentity;
using lambda::parseDeadline;

TEST(ParseDeadline, TakesBase10IntegersThatFit64Bits) {
  struct Case {
    std::optional<std::string_view> value;
    std::optional<std::int64_t> deadline;
  };
  const Case cases[] = {
      {"1797920026011", 1797920026011},
      {"0", 0},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"12a", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt},
      {" 1", std::nullopt},
      {"1e3", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const Case& c : cases) {
    const Result<std::int64_t> got = parseDeadline(c.value);
    const std::string label(c.value.value_or("<missing>"));
    if (c.deadline) {
      ASSERT_TRUE(got) << label;
      EXPECT_EQ(*got, *c.deadline) << label;
    } else {
      ASSERT_FALSE(got) << label;
      EXPECT_EQ(got.error().message,
                "failed to parse contents of header: Lambda-Runtime-Deadline-Ms")
          << label;
    }
  }
}

TEST(ParseCognitoIdentity, ReadsTheTwoIds) {
  const auto identity = parseCognitoIdentity(
      R"({"cognitoIdentityId":"eu-central-1:abc","cognitoIdentityPoolId":"pool","other":1})");
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->cognitoIdentityId, "eu-central-1:abc");
  EXPECT_EQ(identity->cognitoIdentityPoolId, "pool");
  EXPECT_TRUE(parseCognitoIdentity("null"));
}

TEST(ParseCognitoIdentity, NamesTheCauseOfARefusal) {
  for (std::string_view bad : {"{", "[1", "not json", R"({"cognitoIdentityId":5})", "\"text\""}) {
    const auto identity = parseCognitoIdentity(bad);
    ASSERT_FALSE(identity) << bad;
    EXPECT_TRUE(
        identity.error().message.starts_with("failed to unmarshal cognito identity json: json: "))
        << identity.error().message;
  }
}

TEST(ParseClientContext, ReadsClientEnvAndCustom) {
  const auto context = parseClientContext(
      R"({"client":{"installation_id":"i","app_title":"t","app_version_code":"v","app_package_name":"p"},)"
      R"("env":{"platform":"Android"},"Custom":{"k":"v"}})");
  ASSERT_TRUE(context);
  EXPECT_EQ(context->client.installationId, "i");
  EXPECT_EQ(context->client.appTitle, "t");
  EXPECT_EQ(context->client.appVersionCode, "v");
  EXPECT_EQ(context->client.appPackageName, "p");
  EXPECT_EQ(context->env.at("platform"), "Android");
  EXPECT_EQ(context->custom.at("k"), "v");
}

TEST(ParseClientContext, RefusesWhatDoesNotFitTheRecord) {
  for (std::string_view bad : {"{bad", R"({"custom":{"k":1}})", R"({"client":"x"})",
                               R"({"env":[]})", "42", R"({"client":{"app_title":false}})"}) {
    const auto context = parseClientContext(bad);
    ASSERT_FALSE(context) << bad;
    EXPECT_TRUE(context.error().message.starts_with("failed to unmarshal client context json: "))
        << context.error().message;
  }
}

}  // namespace
