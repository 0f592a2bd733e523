#include "lambda/local_request.h"

#include <gtest/gtest.h>

namespace {

using lambda::local::headLength;
using lambda::local::isLoopbackHost;
using lambda::local::judge;
using lambda::local::parseRequestHead;

constexpr std::string_view kPost =
    "POST /2015-03-31/functions/function/invocations HTTP/1.1\r\nHost: 127.0.0.1:9000\r\n";

TEST(HeadLength, EndsAtTheFirstEmptyLineWhateverTheLineEnds) {
  struct Case {
    std::string_view head;  // the head, up to and including its empty line
    std::string_view rest;  // what follows it
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nA: b\r\n\r\n", ""},
      {"GET / HTTP/1.1\nA: b\n\n", ""},
      // A bare-LF head whose body holds CRLF CRLF ends at its own empty line.
      {"GET / HTTP/1.1\nA: b\n\n", "body\r\n\r\n"},
      // LF then CRLF, and CRLF then LF, are an empty line too.
      {"GET / HTTP/1.1\nA: b\n\r\n", ""},
      {"GET / HTTP/1.1\r\nA: b\r\n\n", "{}\n\n"},
  };
  for (const Case& c : cases) {
    const std::string received = std::string(c.head) + std::string(c.rest);
    EXPECT_EQ(headLength(received), c.head.size()) << received;
    // What the rule finds is a head the parser reads to its end.
    EXPECT_TRUE(parseRequestHead(c.head)) << c.head;
  }
  // Not yet whole: no empty line, or only part of one; a bare CR ends no line.
  for (std::string_view partial : {"GET / HTTP/1.1\r\nA: b\r\n", "GET / HTTP/1.1\r\nA: b\r\n\r",
                                   "GET / HTTP/1.1\r\nA: b\r\r\r", ""}) {
    EXPECT_EQ(headLength(partial), std::nullopt) << partial;
  }
}

TEST(IsLoopbackHost, TakesOnlyNamesAndAddressesOfThisMachine) {
  for (std::string_view host :
       {"localhost", "LocalHost:9000", "app.localhost", "a.b.localhost:1", "127.0.0.1",
        "127.0.0.1:9000", "127.255.3.4", "127.000.000.001:80", "[::1]", "[::1]:9000"}) {
    EXPECT_TRUE(isLoopbackHost(host)) << host;
  }
  for (std::string_view host : {"",
                                "example.com",
                                "localhost.example.com",
                                "evil-localhost",
                                ".localhost",
                                "localhost:",
                                "localhost:x",
                                "localhost:9000:1",
                                "128.0.0.1",
                                "127.0.0",
                                "127.0.0.1.5",
                                "127.0.0.256",
                                "127.0.0.0001",
                                "127..0.1",
                                "0x7f.0.0.1",
                                "2130706433",
                                "[::2]",
                                "[::1",
                                "[::1]x",
                                "[::ffff:127.0.0.1]",
                                "10.0.0.1",
                                "0.0.0.0"}) {
    EXPECT_FALSE(isLoopbackHost(host)) << host;
  }
}

TEST(ParseRequestHead, ReadsRequestLineAndHeaders) {
  const auto head =
      parseRequestHead(std::string(kPost) + "Host: x\r\nContent-Length:  12 \r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->method, "POST");
  EXPECT_EQ(head->target, "/2015-03-31/functions/function/invocations");
  ASSERT_EQ(head->headers.size(), 3u);
  EXPECT_EQ(head->headers[2].name, "Content-Length");
  EXPECT_EQ(head->headers[2].value, "12");
  EXPECT_TRUE(parseRequestHead("GET / HTTP/1.0\n\n"));  // bare LF line ends (RFC 9112 2.2)
}

TEST(ParseRequestHead, RefusesMalformedHeads) {
  for (std::string_view bad : {
           "POST /x HTTP/1.1\r\n",            // no empty line
           "POST /x HTTP/1.1\r\nA: b\r\n\r",  // an empty line without its LF
           "POST /x\r\n\r\n",                 // no version
           "POST  /x HTTP/1.1\r\n\r\n",       // empty target
           "POST /x HTTP/2\r\n\r\n",          // not HTTP/1.x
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
      {"POST /2015-03-31/functions/function/invocations?x=1 HTTP/1.1\r\nHost: localhost\r\n"
       "Content-Length: 2\r\n\r\n",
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
      {"GET /2015-03-31/functions/function/invocations HTTP/1.1\r\nHost: [::1]\r\n\r\n", 405, 0},
      {"POST /2015-03-31/functions/other/invocations HTTP/1.1\r\nHost: localhost\r\n"
       "Content-Length: 1\r\n\r\n",
       404, 0},
      {"POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1\r\n\r\n", 404, 0},
      // Exactly one Host (RFC 9112 3.2), before anything else is judged.
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\n", 400, 0},
      {post + "Host: localhost\r\nContent-Length: 1\r\n\r\n", 400, 0},
      // A web page's request, and a name rebound to the loopback, are refused before the path.
      {post + "Origin: http://example.com\r\nContent-Length: 1\r\n\r\n", 403, 0},
      {post + "Origin: null\r\nContent-Length: 1\r\n\r\n", 403, 0},
      {"POST / HTTP/1.1\r\nHost: rebound.example:9000\r\nContent-Length: 1\r\n\r\n", 403, 0},
      {"GET / HTTP/1.1\r\nHost: 192.168.1.2\r\n\r\n", 403, 0},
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
