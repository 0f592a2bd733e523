#include "lambda/local_request.h"

#include <gtest/gtest.h>

namespace {

using lambda::local::judge;
using lambda::local::parseRequestHead;

constexpr std::string_view kPost = "POST /2015-03-31/functions/function/invocations HTTP/1.1\r\n";

TEST(ParseRequestHead, ReadsRequestLineAndHeaders) {
  const auto head =
      parseRequestHead(std::string(kPost) + "Host: x\r\nContent-Length:  12 \r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->method, "POST");
  EXPECT_EQ(head->target, "/2015-03-31/functions/function/invocations");
  ASSERT_EQ(head->headers.size(), 2u);
  EXPECT_EQ(head->headers[1].name, "Content-Length");
  EXPECT_EQ(head->headers[1].value, "12");
  EXPECT_TRUE(parseRequestHead("GET / HTTP/1.0\n\n"));  // bare LF line ends (RFC 9112 2.2)
}

TEST(ParseRequestHead, RefusesMalformedHeads) {
  for (std::string_view bad : {
           "POST /x HTTP/1.1\r\n",       // no empty line
           "POST /x\r\n\r\n",            // no version
           "POST  /x HTTP/1.1\r\n\r\n",  // empty target
           "POST /x HTTP/2\r\n\r\n",     // not HTTP/1.x
           "PO ST /x HTTP/1.1\r\n\r\n",
           "POST /x HTTP/1.1\r\nHost : x\r\n\r\n",  // space before the colon
           "POST /x HTTP/1.1\r\n folded\r\n\r\n",   // obsolete line folding
           "POST /x HTTP/1.1\r\nNoColon\r\n\r\n",
           "POST /x HTTP/1.1\r\nA: b\x01"
           "c\r\n\r\n",  // control byte in a value
           "POST /x HTTP/1.1\r\n\r\nextra",
       }) {
    EXPECT_FALSE(parseRequestHead(bad)) << bad;
  }
}

TEST(Judge, InvokesOnlyWellFramedPostsToTheInvokePath) {
  struct Case {
    std::string head;
    int status;
    std::size_t length;
  };
  const std::string post(kPost);
  const Case cases[] = {
      {post + "Content-Length: 5\r\n\r\n", 0, 5},
      {post + "Content-Length: 0\r\n\r\n", 0, 0},
      {post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\n", 0, 5},
      {"POST /2015-03-31/functions/function/invocations?x=1 HTTP/1.1\r\nContent-Length: 2\r\n\r\n",
       0, 2},
      {post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", 400, 0},
      {post + "Content-Length: -1\r\n\r\n", 400, 0},
      {post + "Content-Length: 1x\r\n\r\n", 400, 0},
      {post + "Content-Length:\r\n\r\n", 400, 0},
      {post + "\r\n", 411, 0},
      {post + "Transfer-Encoding: chunked\r\n\r\n", 501, 0},
      {post + "Content-Length: 6291457\r\n\r\n", 413, 0},
      {post + "Content-Length: 99999999999999999999999\r\n\r\n", 413, 0},
      {post + "Content-Length: 1\r\nExpect: something\r\n\r\n", 417, 0},
      {"GET /2015-03-31/functions/function/invocations HTTP/1.1\r\n\r\n", 405, 0},
      {"POST /2015-03-31/functions/other/invocations HTTP/1.1\r\nContent-Length: 1\r\n\r\n", 404,
       0},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\n", 404, 0},
  };
  for (const Case& c : cases) {
    const auto head = parseRequestHead(c.head);
    ASSERT_TRUE(head) << c.head;
    const auto verdict = judge(*head);
    EXPECT_EQ(verdict.status, c.status) << c.head;
    if (c.status == 0) {
      EXPECT_EQ(verdict.bodyLength, c.length) << c.head;
    }
  }
}

TEST(Judge, NotesAnExpectedContinue) {
  const auto head =
      parseRequestHead(std::string(kPost) + "Content-Length: 3\r\nExpect: 100-Continue\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_TRUE(judge(*head).expectContinue);
}

}  // namespace
