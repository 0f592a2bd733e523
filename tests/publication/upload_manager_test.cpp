/*
 * Runs UploadManager against a scripted session and checks the requests it would send. A body of
 * up to 5 MiB becomes one signed put; a larger one is started with a POST, sent as numbered parts
 * in rounds of at most five, and completed with a POST that lists the ETags, or aborted with a
 * DELETE when a step fails. Tests first set the script's answers, then write a file and upload it,
 * and last read the recorded requests. Input errors must show up before anything is recorded.
 */
#include "publication/upload_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "../aws/fake_session.h"
#include "aws/crypto.h"
#include "publication/s3_xml.h"
#include "support/temp_dir.h"

namespace publication {
namespace {

using testing_aws::answer;
using testing_aws::Script;
using testing_aws::SentRequest;

// The longest body that still goes up as one put; one byte more makes it two parts.
constexpr std::uint64_t kMiB5 = 5'242'880;

// Holds the folder, the bytes written and the script for one test. gtest builds a new fixture for
// each test, so recorded requests don't leak from one to the next.
class UploadManagerTest : public ::testing::Test {
 protected:
  // A file of `length` bytes whose content differs from part to part.
  std::string file(std::uint64_t length) {
    std::string bytes(length, '\0');
    // The i / 9973 term is what makes parts differ. i * 7 alone repeats every 256 bytes, and
    // 5,242,880 is a multiple of 256, so all parts would start alike. With it, byte 0 of the first
    // part is 0 and byte 0 of the second is 525 & 0xff = 13, and swapped parts are noticed.
    for (std::uint64_t i = 0; i < length; ++i)
      bytes[i] = static_cast<char>((i * 7 + i / 9973) & 0xff);
    const std::string path = dir_.write("body" + std::to_string(length), bytes);
    // Kept by path for later comparison. References into a std::map survive further inserts, so a
    // test may hold one while it writes another file.
    bodies_[path] = bytes;
    return path;
  }

  Status upload(const std::string& path, std::string_view bucket = "pictures",
                std::string_view key = "dog.jpg-thumb.png", const HashedBody* expected = nullptr) {
    // Each call makes a new session, but all of them share script_, so requests of several uploads
    // add up in script_->sent until a test clears it.
    const aws::Session session = testing_aws::scriptedSession(script_);
    const net::BodyFile body(path);
    return UploadManager(session).upload(bucket, key, body, expected);
  }

  // Answers like S3 does for each kind of request; `failPart` makes that part number fail.
  void answerLikeS3(int failPart = 0, long failStatus = 500) {
    // The order of the checks matters: the later ones are broader and would swallow the requests
    // meant for the earlier ones. The two settings are captured by value because the function runs
    // after answerLikeS3 has returned.
    script_->respond = [failPart, failStatus](const SentRequest& r) -> Result<net::Response> {
      if (r.method == "POST" && r.url.ends_with("?uploads=")) {
        return answer(200,
                      "<InitiateMultipartUploadResult><UploadId>UP1</UploadId>"
                      "</InitiateMultipartUploadResult>");
      }
      if (r.method == "PUT" && r.url.find("partNumber=") != std::string::npos) {
        // 11 is the length of "partNumber=", so the position is that of the first digit.
        const std::size_t at = r.url.find("partNumber=") + 11;
        // stoi stops at the first character that is no digit: "3&uploadId=UP1" gives 3.
        const int number = std::stoi(r.url.substr(at));
        // Part numbers start at 1, so the default failPart of 0 matches none.
        if (number == failPart) {
          return answer(failStatus,
                        "<Error><Code>InternalError</Code><Message>oops</Message></Error>",
                        {{"x-amz-request-id", "R"}, {"x-amz-id-2", "H"}});
        }
        // The ETag carries the part number, which lets a test tell whether the completion lists
        // each part's own tag.
        return answer(200, "", {{"ETag", "\"etag" + std::to_string(number) + "\""}});
      }
      // The POST that starts an upload was answered above, so this one is the completion.
      if (r.method == "POST") return answer(200, "<CompleteMultipartUploadResult/>");
      if (r.method == "DELETE") return answer(204);
      return answer(200, "", {{"ETag", "\"put\""}});
    };
  }

  // The pointers lead into script_->sent and hold only until that list is cleared or another
  // upload adds to it. The order of sending is kept.
  std::vector<const SentRequest*> sent(std::string_view method) const {
    std::vector<const SentRequest*> out;
    for (const auto& r : script_->sent) {
      if (r.method == method) out.push_back(&r);
    }
    return out;
  }

  TempDir dir_;
  std::map<std::string, std::string> bodies_;
  // Shared with the sessions, so the test can change the answers and read the requests from
  // outside.
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
};

TEST_F(UploadManagerTest, SmallBodyIsOneSignedPutWithBothDigestsAndNothingElse) {
  answerLikeS3();
  const std::string path = file(1000);
  ASSERT_TRUE(upload(path));
  ASSERT_EQ(script_->sent.size(), 1u);
  const SentRequest& put = script_->sent[0];
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.url, "https://pictures.s3.eu-central-1.amazonaws.com/dog.jpg-thumb.png");
  EXPECT_EQ(put.body, bodies_[path]);
  EXPECT_EQ(put.header("Content-MD5"), aws::crypto::md5Base64(bodies_[path]));
  EXPECT_EQ(put.header("X-Amz-Content-Sha256"), aws::crypto::sha256Hex(bodies_[path]));
  const std::string authorization = put.header("Authorization");
  // The semicolon shows the name standing inside the list of signed headers, so the digest is
  // covered by the signature and not merely sent along.
  EXPECT_NE(authorization.find("content-md5;"), std::string::npos) << authorization;
  EXPECT_NE(authorization.find("x-amz-content-sha256"), std::string::npos) << authorization;
  EXPECT_TRUE(put.header("User-Agent").ends_with(" S3Manager")) << put.header("User-Agent");
  // Bucket, key and body only: no ACL, type, metadata, class or encryption.
  std::set<std::string> names;
  for (const auto& h : put.headers) {
    // Header names don't depend on case, so they are lowered before the comparison.
    std::string name = h.name;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    names.insert(name);
  }
  // Comparing the whole set makes an additional header fail the test as well as a missing one.
  EXPECT_EQ(names, (std::set<std::string>{"host", "content-md5", "x-amz-content-sha256",
                                          "x-amz-date", "authorization", "user-agent"}));
}

// Digests given ahead go out only with the very bytes they were given for (marked digests show
// which were sent); a file that holds anything else, one byte changed or cut short, is hashed
// as read, and so is a body of several parts.
TEST_F(UploadManagerTest, DigestsGivenAheadGoOnlyWithTheirOwnBytes) {
  answerLikeS3();
  const std::string path = file(1000);
  const std::string& held = bodies_[path];
  // Gives a view, not a copy: the string passed in must outlive every use of the span.
  const auto bytesOf = [](const std::string& text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  std::string changed = held;
  // Flipping one bit keeps the length at 1000, so a comparison of sizes alone would not notice the
  // change.
  changed[500] = static_cast<char>(changed[500] ^ 1);
  const std::string shorter = held.substr(0, 999);
  struct Case {
    const char* name;
    // A reference, so held, changed and shorter must live as long as the cases do.
    const std::string& expectedBytes;
    bool given;
  };
  for (const Case& c :
       {Case{"the bytes held", held, true}, Case{"one byte changed", changed, false},
        Case{"cut short", shorter, false}}) {
    SCOPED_TRACE(c.name);
    // Without this the requests of the earlier cases would still be counted below.
    script_->sent.clear();
    const HashedBody expected{bytesOf(c.expectedBytes), "given-md5", "given-sha256"};
    ASSERT_TRUE(upload(path, "pictures", "dog.jpg-thumb.png", &expected));
    ASSERT_EQ(script_->sent.size(), 1u);
    const SentRequest& put = script_->sent[0];
    // The file's bytes are sent in all three cases; the expected body only decides which digests
    // go with them.
    EXPECT_EQ(put.body, held);
    EXPECT_EQ(put.header("Content-MD5"), c.given ? "given-md5" : aws::crypto::md5Base64(held));
    EXPECT_EQ(put.header("X-Amz-Content-Sha256"),
              c.given ? "given-sha256" : aws::crypto::sha256Hex(held));
  }
  // What the picture work gives is the bytes' own digests.
  const HashedBody made = hashBody(bytesOf(held));
  EXPECT_EQ(made.md5Base64, aws::crypto::md5Base64(held));
  EXPECT_EQ(made.sha256Hex, aws::crypto::sha256Hex(held));

  script_->sent.clear();
  const std::string large = file(kMiB5 + 1);
  // These are the file's true bytes, yet the digests cover the whole body and so fit neither of
  // its two parts.
  const HashedBody forLarge{bytesOf(bodies_[large]), "given-md5", "given-sha256"};
  ASSERT_TRUE(upload(large, "pictures", "dog.jpg-thumb.png", &forLarge));
  for (const SentRequest* part : sent("PUT")) {
    EXPECT_NE(part->header("Content-MD5"), "given-md5");
    EXPECT_NE(part->header("X-Amz-Content-Sha256"), "given-sha256");
  }
}

TEST_F(UploadManagerTest, EmptyFileIsAnEmptyObject) {
  answerLikeS3();
  ASSERT_TRUE(upload(file(0)));
  // No bytes still means one request, with both digests computed over empty input.
  ASSERT_EQ(script_->sent.size(), 1u);
  EXPECT_EQ(script_->sent[0].method, "PUT");
  EXPECT_EQ(script_->sent[0].body, "");
  EXPECT_EQ(script_->sent[0].header("Content-MD5"), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(script_->sent[0].header("X-Amz-Content-Sha256"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(UploadManagerTest, ExactlyOnePartIsStillOnePut) {
  answerLikeS3();
  const std::string path = file(kMiB5);
  ASSERT_TRUE(upload(path));
  ASSERT_EQ(script_->sent.size(), 1u);
  EXPECT_EQ(script_->sent[0].method, "PUT");
  EXPECT_EQ(script_->sent[0].body.size(), kMiB5);
}

TEST_F(UploadManagerTest, LargerBodyGoesUpInPartsAtMostFiveAtATime) {
  answerLikeS3();
  const std::uint64_t length = 6 * kMiB5 + 123;  // 7 parts: a round of 5, then 2
  const std::string path = file(length);
  // The space in the key must arrive as %20 in the URL of every request of the upload.
  ASSERT_TRUE(upload(path, "pictures", "big file.bin"));

  const auto posts = sent("POST");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0]->url,
            "https://pictures.s3.eu-central-1.amazonaws.com/big%20file.bin?uploads=");
  EXPECT_EQ(posts[1]->url,
            "https://pictures.s3.eu-central-1.amazonaws.com/big%20file.bin?uploadId=UP1");

  const auto parts = sent("PUT");
  ASSERT_EQ(parts.size(), 7u);
  EXPECT_EQ(script_->roundSizes, (std::vector<std::size_t>{5, 2}));
  std::string joined;
  std::vector<std::string> etags;
  // Index i stands for part number i + 1, which holds because the requests are recorded in part
  // order.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i]->url,
              "https://pictures.s3.eu-central-1.amazonaws.com/big%20file.bin"
              "?partNumber=" +
                  std::to_string(i + 1) + "&uploadId=UP1");
    EXPECT_EQ(parts[i]->header("Content-MD5"), aws::crypto::md5Base64(parts[i]->body));
    EXPECT_EQ(parts[i]->header("X-Amz-Content-Sha256"), aws::crypto::sha256Hex(parts[i]->body));
    // Six whole parts are followed by the 123 bytes left over.
    EXPECT_EQ(parts[i]->body.size(), i < 6 ? kMiB5 : 123u);
    EXPECT_TRUE(parts[i]->header("User-Agent").ends_with(" S3Manager"));
    joined += parts[i]->body;
    etags.push_back("\"etag" + std::to_string(i + 1) + "\"");
  }
  // Joined in order, the parts must give back the file, so none is lost, repeated or swapped.
  EXPECT_EQ(joined, bodies_[path]);
  // The tags must be those answered for each part, in the same order.
  EXPECT_EQ(posts[1]->body, completeMultipartBody(etags));
  EXPECT_TRUE(sent("DELETE").empty());
}

TEST_F(UploadManagerTest, AFailedPartAbortsTheUpload) {
  answerLikeS3(/*failPart=*/3, /*failStatus=*/400);
  const Status done = upload(file(4 * kMiB5));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().type, "MultipartUpload");
  // The outer error names the upload id, and the part's own error follows whole after "caused by".
  EXPECT_EQ(done.error().message,
            "MultipartUpload: upload multipart failed\n\tupload id: UP1\ncaused by: "
            "InternalError: oops\n\tstatus code: 400, request id: R, host id: H");
  const auto deletes = sent("DELETE");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0]->url,
            "https://pictures.s3.eu-central-1.amazonaws.com/dog.jpg-thumb.png"
            "?uploadId=UP1");
  EXPECT_EQ(sent("POST").size(), 1u);  // no CompleteMultipartUpload
}

TEST_F(UploadManagerTest, AServerErrorOnAPartIsRetriedThreeTimesThenAborts) {
  answerLikeS3(/*failPart=*/2, /*failStatus=*/503);
  // Three parts, of which only the second fails.
  const Status done = upload(file(2 * kMiB5 + 1));
  ASSERT_FALSE(done);
  std::size_t attemptsOfPart2 = 0;
  // The ampersand ends the number, so 2 would not also match 20 or 21.
  for (const auto* put : sent("PUT"))
    attemptsOfPart2 += put->url.find("partNumber=2&") != std::string::npos;
  // The first try and three retries.
  EXPECT_EQ(attemptsOfPart2, 4u);
  EXPECT_EQ(sent("DELETE").size(), 1u);
}

TEST_F(UploadManagerTest, ACompletionAnsweredWithAnErrorDocumentFails) {
  answerLikeS3();
  // Copied before respond is replaced; calling script_->respond from the new function would make
  // it call itself without end.
  auto like = script_->respond;
  script_->respond = [like](const SentRequest& r) -> Result<net::Response> {
    // The starting POST has "uploads=" in its URL instead, so only the completion is caught here
    // and the rest goes to the copy.
    if (r.method == "POST" && r.url.find("uploadId=") != std::string::npos) {
      // The status is 200, so success can't be judged by it: the body has to be read for an error
      // document.
      return answer(200,
                    "<Error><Code>InternalError</Code><Message>We encountered an internal "
                    "error.</Message></Error>");
    }
    return like(r);
  };
  const Status done = upload(file(kMiB5 + 1));
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().message.find("caused by: InternalError: We encountered"),
            std::string::npos)
      << done.error().message;
  EXPECT_EQ(sent("DELETE").size(), 1u);
}

TEST_F(UploadManagerTest, UnreadableBodyFailsBeforeAnythingIsSent) {
  answerLikeS3();
  // The bucket is empty too, yet the read error is the one reported, so the body is looked at
  // before the names.
  const Status done = upload(dir_.path("missing.png"), "");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().type, "ReadRequestBody");
  EXPECT_EQ(done.error().message,
            "ReadRequestBody: unable to initialize upload\ncaused by: invalid argument");
  EXPECT_TRUE(script_->sent.empty());
}

TEST_F(UploadManagerTest, EmptyBucketOrKeyIsRefusedBeforeAnythingIsSent) {
  answerLikeS3();
  struct Case {
    std::uint64_t length;
    const char* bucket;
    const char* key;
    const char* text;
  };
  // The length picks the operation named in the text: 10 bytes give PutObjectInput, one byte over
  // 5 MiB gives CreateMultipartUploadInput. Several findings are gathered into one error, bucket
  // before key, and counted in its first line.
  const Case cases[] = {
      {10, "", "k",
       "InvalidParameter: 1 validation error(s) found.\n"
       "- minimum field size of 1, PutObjectInput.Bucket.\n"},
      {10, "b", "",
       "InvalidParameter: 1 validation error(s) found.\n"
       "- minimum field size of 1, PutObjectInput.Key.\n"},
      {10, "", "",
       "InvalidParameter: 2 validation error(s) found.\n"
       "- minimum field size of 1, PutObjectInput.Bucket.\n"
       "- minimum field size of 1, PutObjectInput.Key.\n"},
      {kMiB5 + 1, "", "k",
       "InvalidParameter: 1 validation error(s) found.\n"
       "- minimum field size of 1, CreateMultipartUploadInput.Bucket.\n"},
  };
  for (const Case& c : cases) {
    const Status done = upload(file(c.length), c.bucket, c.key);
    ASSERT_FALSE(done) << c.text;
    EXPECT_EQ(done.error().type, "InvalidParameter");
    EXPECT_EQ(done.error().message, c.text);
  }
  // Checked once after the loop, as the script gathers the requests of all the cases.
  EXPECT_TRUE(script_->sent.empty());
  // The one-finding text is the AWS client's own.
  EXPECT_EQ(validateObjectInput("PutObjectInput", "", "k").error().message,
            aws::invalidParameter("PutObjectInput.Bucket").message);
}

TEST_F(UploadManagerTest, ServiceErrorOfAPutComesBackAsItsText) {
  script_->outcomes = {answer(404,
                              "<Error><Code>NoSuchBucket</Code><Message>The specified bucket "
                              "does not exist.</Message></Error>",
                              {{"x-amz-request-id", "tx1"}, {"x-amz-id-2", "tx1"}})};
  const Status done = upload(file(3));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message,
            "NoSuchBucket: The specified bucket does not exist.\n"
            "\tstatus code: 404, request id: tx1, host id: tx1");
  EXPECT_EQ(script_->sent.size(), 1u);  // a client error is not retried
}

TEST_F(UploadManagerTest, SlowDownIsRetriedAndThenSucceeds) {
  // The answers are used up in order, one for each attempt: the first is refused, the second
  // accepted.
  script_->outcomes = {answer(503, "<Error><Code>SlowDown</Code></Error>"), answer(200)};
  ASSERT_TRUE(upload(file(3)));
  EXPECT_EQ(script_->sent.size(), 2u);
}

}  // namespace
}  // namespace publication
