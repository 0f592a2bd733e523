// Signer rules beyond the published cases: what is left unsigned, the two path rules, dates.
#include "aws/sigv4.h"

#include <gtest/gtest.h>

#include "botocore_lists.h"

namespace {

using aws::sigv4::PathRule;

// RFC 9110 7.6.1: Connection, and the fields an intermediary removes or replaces before it
// forwards a message, whether or not Connection names them.
constexpr std::string_view kHopByHopFields[] = {"Connection", "Proxy-Connection",  "Keep-Alive",
                                                "TE",         "Transfer-Encoding", "Upgrade"};

TEST(SigV4, HeadersThatProxiesRewriteAreNotSigned) {
  for (std::string_view name : kHopByHopFields) {
    EXPECT_FALSE(aws::sigv4::isSignedHeader(name)) << name;
  }
  // What botocore leaves unsigned: headers the HTTP layer, proxies or request tracing may add
  // or change on the way.
  for (std::string_view name : botocore_lists::kUnsignedHeaders) {
    EXPECT_FALSE(aws::sigv4::isSignedHeader(name)) << name;
  }
  // Authorization carries the signature itself; Proxy-Authorization is for the next proxy only
  // (RFC 9110 11.7.1), which may drop it. Names compare without regard to case.
  for (const char* name : {"Authorization", "Proxy-Authorization", "USER-AGENT", "Te"}) {
    EXPECT_FALSE(aws::sigv4::isSignedHeader(name)) << name;
  }
  for (const char* name :
       {"Host", "Content-Type", "X-Amz-Target", "Content-MD5", "x-amz-date", "X-Amz-Content-Sha256",
        "X-Amz-Security-Token", "Content-Length", "Expects", "Connection-Id"}) {
    EXPECT_TRUE(aws::sigv4::isSignedHeader(name)) << name;
  }
  const std::vector<net::Header> headers = {{"Host", "h"},
                                            {"User-Agent", "image-pipeline/1"},
                                            {"Expect", "100-continue"},
                                            {"X-Amz-Target", " T  a "}};
  const auto canonical = aws::sigv4::canonicalHeaders(headers);
  EXPECT_EQ(canonical.signedHeaders, "host;x-amz-target");
  EXPECT_EQ(canonical.block, "host:h\nx-amz-target:T a\n");
}

TEST(SigV4, PathRules) {
  const struct {
    std::string_view path;
    PathRule rule;
    std::string_view canonical;
  } cases[] = {
      // Other services sign the wire path encoded once more.
      {"/a%20b", PathRule::NormalizeAndEncode, "/a%2520b"},
      {"/", PathRule::NormalizeAndEncode, "/"},
      {"/a/./b//c/../d", PathRule::NormalizeAndEncode, "/a/b/d"},
      // S3 signs the wire path exactly as sent: no normalising, no second encoding.
      {"/bucket/a%20b", PathRule::AsSent, "/bucket/a%20b"},
      {"/bucket//./../k", PathRule::AsSent, "/bucket//./../k"},
      {"", PathRule::AsSent, "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(aws::sigv4::canonicalUri(c.path, c.rule), c.canonical) << c.path;
  }
}

TEST(SigV4, QueryIsSortedByEncodedNameThenValue) {
  const std::vector<aws::sigv4::QueryParam> query = {
      {"uploadId", "a/b+c"}, {"partNumber", "10"}, {"b", "2"}, {"b", "1"}, {"uploads", ""}};
  EXPECT_EQ(aws::sigv4::canonicalQuery(query), "b=1&b=2&partNumber=10&uploadId=a%2Fb%2Bc&uploads=");
}

TEST(SigV4, AmzDateIsUtcBasicForm) {
  EXPECT_EQ(aws::sigv4::amzDate(std::chrono::system_clock::from_time_t(1440938160)),
            "20150830T123600Z");
  EXPECT_EQ(aws::sigv4::amzDate(std::chrono::system_clock::from_time_t(0)), "19700101T000000Z");
}

TEST(SigV4, SignAddsTokenOnlyWhenPresent) {
  const auto time = std::chrono::system_clock::from_time_t(1440938160);
  for (const std::string token : {"", "tok"}) {
    std::vector<net::Header> headers = {{"Host", "example.amazonaws.com"}};
    aws::sigv4::sign(headers, "GET", "/", {}, aws::crypto::sha256Hex(""),
                     PathRule::NormalizeAndEncode, aws::Credentials("AKID", "SECRET", token),
                     "eu-central-1", "rekognition", time);
    std::vector<std::string> names;
    for (const auto& h : headers) names.push_back(h.name);
    if (token.empty()) {
      EXPECT_EQ(names, (std::vector<std::string>{"Host", "X-Amz-Date", "Authorization"}));
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"Host", "X-Amz-Date", "X-Amz-Security-Token",
                                                 "Authorization"}));
      EXPECT_EQ(headers[2].value, "tok");
    }
    EXPECT_TRUE(headers.back().value.starts_with(
        "AWS4-HMAC-SHA256 Credential=AKID/20150830/eu-central-1/rekognition/aws4_request, "
        "SignedHeaders=host;x-amz-date" +
        std::string(token.empty() ? ", " : ";x-amz-security-token, ")));
    EXPECT_EQ(headers.back().value.find("SECRET"), std::string::npos);
  }
}

}  // namespace
