/*
 * Checks how an S3 answer becomes an error text: code and message first, then a second line with
 * the status and ids. Code and message come from the XML body where it has them, else from the
 * status phrase, while a 301 becomes a region error whatever the body says. The answers are built
 * in memory, so the functions under test run without a network.
 */
#include "publication/s3_error.h"

#include <gtest/gtest.h>

namespace publication {
namespace {

net::Response answer(long status, std::string body, std::vector<net::Header> headers) {
  net::Response response;
  response.status = status;
  response.body = std::move(body);
  response.headers = std::move(headers);
  return response;
}

// These ids differ from the ones in the bodies, so the expected text shows which source was used.
const std::vector<net::Header> kIds = {{"x-amz-request-id", "RID1"}, {"x-amz-id-2", "HID1"}};

TEST(S3ServiceError, CodeAndMessageThenStatusAndIdsOnTheirOwnLine) {
  // The body says RIDBODY and the headers say RID1; the text must hold RID1, because the headers
  // win over the body.
  const Error error = s3ServiceError(
      answer(404,
             "<Error><Code>NoSuchBucket</Code><Message>The specified bucket does not exist."
             "</Message><RequestId>RIDBODY</RequestId></Error>",
             kIds),
      "eu-central-1");
  EXPECT_EQ(error.type, "NoSuchBucket");
  EXPECT_EQ(error.message,
            "NoSuchBucket: The specified bucket does not exist.\n"
            "\tstatus code: 404, request id: RID1, host id: HID1");
}

TEST(S3ServiceError, Table) {
  struct Case {
    const char* name;
    net::Response response;
    const char* text;
  };
  // Each field falls back by itself: AccessDenied without a message keeps its code and takes
  // Forbidden from status 403. An id found in neither headers nor body stays empty, but its label
  // is still written.
  const Case cases[] = {
      {"empty body falls back to the status text", answer(404, "", kIds),
       "NotFound: Not Found\n\tstatus code: 404, request id: RID1, host id: HID1"},
      {"foreign body falls back too", answer(502, "<html>proxy</html>", {}),
       "BadGateway: Bad Gateway\n\tstatus code: 502, request id: , host id: "},
      {"ids from the body without headers",
       answer(503,
              "<Error><Code>SlowDown</Code><Message>Please reduce your request rate.</Message>"
              "<RequestId>R2</RequestId><HostId>H2</HostId></Error>",
              {}),
       "SlowDown: Please reduce your request rate.\n\tstatus code: 503, request id: R2, host id: "
       "H2"},
      {"code without message", answer(403, "<Error><Code>AccessDenied</Code></Error>", kIds),
       "AccessDenied: Forbidden\n\tstatus code: 403, request id: RID1, host id: HID1"},
      {"Swift's answer to a wrong SHA-256",
       answer(400,
              "<Error><Code>BadDigest</Code><Message>The Content-MD5 you specified did not "
              "match what we received.</Message></Error>",
              kIds),
       "BadDigest: The Content-MD5 you specified did not match what we received.\n"
       "\tstatus code: 400, request id: RID1, host id: HID1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s3ServiceError(c.response, "eu-central-1").message, c.text) << c.name;
  }
}

TEST(S3ServiceError, MovedPermanentlyIsTheBucketInAnotherRegion) {
  std::vector<net::Header> headers = kIds;
  headers.push_back({"x-amz-bucket-region", "us-west-2"});
  // The body's own code and message must not show up: status 301 replaces both, and the bucket's
  // region is read from the header.
  const Error named = s3ServiceError(
      answer(301, "<Error><Code>PermanentRedirect</Code><Message>m</Message></Error>", headers),
      "eu-central-1");
  EXPECT_EQ(named.type, "BucketRegionError");
  EXPECT_EQ(named.message,
            "BucketRegionError: incorrect region, the bucket is not in 'eu-central-1' region at "
            "endpoint '', bucket is in 'us-west-2' region\n"
            "\tstatus code: 301, request id: RID1, host id: HID1");

  // Without the region header only the clause naming the bucket's region is dropped. The empty
  // body shows that the status alone selects this error.
  const Error unnamed = s3ServiceError(answer(301, "", kIds), "eu-central-1");
  EXPECT_EQ(unnamed.message,
            "BucketRegionError: incorrect region, the bucket is not in 'eu-central-1' region at "
            "endpoint ''\n\tstatus code: 301, request id: RID1, host id: HID1");
}

TEST(S3ErrorCode, ReadsTheXmlCodeForTheRetryDecision) {
  // An empty string stands for "no code", be it for an empty body or for a document with another
  // root.
  EXPECT_EQ(s3ErrorCode(answer(503, "<Error><Code>SlowDown</Code></Error>", {})), "SlowDown");
  EXPECT_EQ(s3ErrorCode(answer(503, "", {})), "");
  EXPECT_EQ(s3ErrorCode(answer(200, "<CompleteMultipartUploadResult/>", {})), "");
}

TEST(S3ReasonPhrase, FormerPhrasesForTheFourRenamedCodesElseTheStandardOnes) {
  // A status without a phrase, such as 299, gives an empty text.
  const std::pair<long, std::string_view> cases[] = {
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {416, "Requested Range Not Satisfiable"},
      {422, "Unprocessable Entity"},
      {503, "Service Unavailable"},
      {412, "Precondition Failed"},
      {299, ""},
  };
  for (const auto& [status, phrase] : cases) EXPECT_EQ(s3ReasonPhrase(status), phrase) << status;
}

TEST(S3ServiceError, AnAnswerWithoutBodyTakesItsCodeFromTheFormerPhrase) {
  const Error error = s3ServiceError(answer(413, "", kIds), "eu-central-1");
  // The type is the phrase with its spaces taken out, so rewording a phrase also changes the error
  // type of answers without a body.
  EXPECT_EQ(error.type, "RequestEntityTooLarge");
}

}  // namespace
}  // namespace publication
