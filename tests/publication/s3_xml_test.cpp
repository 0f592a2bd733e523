/*
 * Checks the XML read from and written to S3: error documents, the upload id of a started
 * multipart upload, and the part list that completes one. The two parsers report failure
 * differently: parseS3Error gives an empty optional for what is not an error document,
 * parseUploadId an error of type SerializationError. Input that is broken, foreign or hostile in
 * its entities is tried next to well-formed answers.
 */
#include "publication/s3_xml.h"

#include <gtest/gtest.h>

namespace publication {
namespace {

TEST(S3ErrorBody, ReadsTheMembersOfAnErrorDocument) {
  const auto body = parseS3Error(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Error><Code>NoSuchBucket</Code><Message>The specified bucket does not exist</Message>"
      "<BucketName>nope</BucketName><RequestId>4442587FB7D0A2F9</RequestId>"
      "<HostId>abcd=</HostId></Error>");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->code, "NoSuchBucket");
  EXPECT_EQ(body->message, "The specified bucket does not exist");
  EXPECT_EQ(body->requestId, "4442587FB7D0A2F9");
  EXPECT_EQ(body->hostId, "abcd=");
}

TEST(S3ErrorBody, Table) {
  struct Case {
    const char* name;
    std::string_view body;
    bool found;
    const char* code;
    const char* message;
  };
  // A document counts as found once its root is Error, even with no members; those then stay
  // empty. Only direct children are read, prefixes are ignored, and text after the root voids the
  // whole document. An undeclared entity stays as written.
  const Case cases[] = {
      {"empty (a HEAD answer)", "", false, "", ""},
      {"not XML", "<html><body>Bad Gateway", false, "", ""},
      {"another document", "<ListBucketResult><Code>x</Code></ListBucketResult>", false, "", ""},
      {"code only", "<Error><Code>SlowDown</Code></Error>", true, "SlowDown", ""},
      {"no members", "<Error/>", true, "", ""},
      {"entities and CDATA",
       "<Error><Code>A&amp;B</Code><Message><![CDATA[x < y]]></Message></Error>", true, "A&B",
       "x < y"},
      {"namespace prefix", "<s3:Error xmlns:s3=\"u\"><s3:Code>C</s3:Code></s3:Error>", true, "C",
       ""},
      {"nested Code is not the code", "<Error><Detail><Code>inner</Code></Detail></Error>", true,
       "", ""},
      {"trailing garbage", "<Error><Code>A</Code></Error><x>", false, "", ""},
      {"undeclared entity", "<Error><Code>&xxe;</Code></Error>", true, "&xxe;", ""},
  };
  for (const Case& c : cases) {
    const auto body = parseS3Error(c.body);
    // This must stop the test on a mismatch, since the members are read only when a body is there.
    ASSERT_EQ(body.has_value(), c.found) << c.name;
    if (body) {
      EXPECT_EQ(body->code, c.code) << c.name;
      EXPECT_EQ(body->message, c.message) << c.name;
    }
  }
}

TEST(S3ErrorBody, AnExternalEntityIsNotFetched) {
  const auto body = parseS3Error(
      "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<Error><Code>&x;</Code></Error>");
  // Both outcomes are accepted, refusing the document or leaving the entity unexpanded; only text
  // from the named file in the code is a failure.
  if (body) {
    EXPECT_EQ(body->code.find("root:"), std::string::npos);
  }
}

TEST(UploadId, FromTheInitiateResult) {
  const auto id = parseUploadId(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InitiateMultipartUploadResult "
      "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Bucket>b</Bucket><Key>k</Key>"
      "<UploadId>VXBsb2FkIElE-x.y_z</UploadId></InitiateMultipartUploadResult>");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "VXBsb2FkIElE-x.y_z");
}

TEST(UploadId, RefusesAnswersThatNameNone) {
  // An empty UploadId is refused like a missing one, and an UploadId under another root does not
  // count.
  for (std::string_view body : {
           std::string_view(""),
           std::string_view("not xml"),
           std::string_view("<InitiateMultipartUploadResult><Bucket>b</Bucket>"
                            "</InitiateMultipartUploadResult>"),
           std::string_view("<InitiateMultipartUploadResult><UploadId></UploadId>"
                            "</InitiateMultipartUploadResult>"),
           std::string_view("<Error><UploadId>x</UploadId></Error>"),
       }) {
    const auto id = parseUploadId(body);
    // Asserted rather than expected, because error() may be read only when there is no value.
    ASSERT_FALSE(id) << body;
    EXPECT_EQ(id.error().type, "SerializationError");
    EXPECT_TRUE(id.error().message.starts_with("SerializationError: ")) << id.error().message;
  }
}

TEST(CompleteBody, ListsPartsInOrderWithTheirEtagsEscaped) {
  // The quotes belong to the ETag and stay as they are; only the ampersand is escaped. Part
  // numbers come from the position in the list, starting at 1, so the caller must pass the ETags
  // in part order.
  const std::string etags[] = {"\"a1\"", "\"b&2\""};
  EXPECT_EQ(completeMultipartBody(etags),
            "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
            "<Part><ETag>\"a1\"</ETag><PartNumber>1</PartNumber></Part>"
            "<Part><ETag>\"b&amp;2\"</ETag><PartNumber>2</PartNumber></Part>"
            "</CompleteMultipartUpload>");
}

}  // namespace
}  // namespace publication
