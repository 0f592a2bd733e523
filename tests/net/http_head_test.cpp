#include "net/http_head.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// "STATUS [name=value] ...", the fields in the order they came.
std::string summary(const net::ResponseHead& head) {
  std::string text = std::to_string(head.status);
  for (const net::Header& h : head.headers) text += " [" + h.name + "=" + h.value + "]";
  return text;
}

TEST(ParseStatusLine, TakesTheThreeDigitsAfterTheVersion) {
  const std::pair<std::string_view, long> statuses[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/1.1 404 Not Found", 404},
      {"HTTP/1.0 100 Continue", 100},
      {"HTTP/2 200 ", 200},   // as libcurl writes an HTTP/2 status
      {"HTTP/1.1 204", 204},  // the reason phrase may be absent
      {"HTTP/1.1\t503\tSlow Down", 503},
      {"HTTP/1.1 999 x", 999},
      // Forms off the grammar that libcurl takes, with these codes.
      {"HTTP/1.1  200 OK", 200},
      {"HTTP/1.1 200OK", 200},
  };
  for (const auto& [line, status] : statuses) EXPECT_EQ(net::parseStatusLine(line), status) << line;
  for (std::string_view line :
       {"HTTP/1.1 20", "HTTP/1.1 20x OK", "HTTP/1.1 2000", "HTTP/1.1 +20 x", "HTTP/1.1",
        "HTTP/1.1 ", "HTTP/ 200 OK" /* no version */, "http/1.1 200 OK", "ICY 200 OK", ""}) {
    EXPECT_EQ(net::parseStatusLine(line), std::nullopt) << line;
  }
}

TEST(SplitFieldLine, SplitsAtTheFirstColonAndTrimsTheValue) {
  struct Case {
    std::string_view line;
    std::optional<std::pair<std::string_view, std::string_view>> field;
  };
  const Case cases[] = {
      {"Content-Length: 12", {{"Content-Length", "12"}}},
      {"A:b", {{"A", "b"}}},
      {"A: \t b c \t ", {{"A", "b c"}}},  // OWS around the value, not inside it
      {"A:", {{"A", ""}}},
      {"A:   ", {{"A", ""}}},
      {"Location: http://x:8/y", {{"Location", "http://x:8/y"}}},
      {"A : b", {{"A ", "b"}}},  // the name as written: each reader judges the blank itself
      {": b", {{"", "b"}}},
      {"NoColon", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<net::FieldLine> got = net::splitFieldLine(c.line);
    ASSERT_EQ(got.has_value(), c.field.has_value()) << c.line;
    if (got) {
      EXPECT_EQ(got->name, c.field->first) << c.line;
      EXPECT_EQ(got->value, c.field->second) << c.line;
    }
  }
}

TEST(WithoutLineEnd, TakesOffLfAndTheCrBeforeIt) {
  EXPECT_EQ(net::withoutLineEnd("A: b\r\n"), "A: b");
  EXPECT_EQ(net::withoutLineEnd("A: b\n"), "A: b");
  EXPECT_EQ(net::withoutLineEnd("A: b"), "A: b");
  EXPECT_EQ(net::withoutLineEnd("\r\n"), "");
  // Only one CR belongs to the line end; another is the line's own (RFC 9112 2.2).
  EXPECT_EQ(net::withoutLineEnd("A: b\r\r\n"), "A: b\r");
}

TEST(FindHeader, FindsTheFirstOfItsNameInAnyCase) {
  const std::vector<net::Header> headers = {
      {"Content-Type", "text/plain"}, {"x-amz-id", "1"}, {"X-Amz-Id", "2"}, {"Empty", ""}};
  EXPECT_EQ(net::findHeader(headers, "content-type"), "text/plain");
  EXPECT_EQ(net::findHeader(headers, "X-AMZ-ID"), "1");
  EXPECT_EQ(net::findHeader(headers, "empty"), "");  // present, though empty
  EXPECT_EQ(net::findHeader(headers, "Content"), std::nullopt);
  EXPECT_EQ(net::findHeader(headers, "Content-Type-"), std::nullopt);
}

// Feeds `received` to a reader one line at a time, as libcurl's header callback does.
net::ResponseHeadReader read(std::string_view received, int& ends) {
  net::ResponseHeadReader reader;
  ends = 0;
  while (!received.empty()) {
    const std::size_t lf = received.find('\n');
    const std::string_view line = received.substr(0, lf == std::string_view::npos ? lf : lf + 1);
    ends += reader.take(line) ? 1 : 0;
    received.remove_prefix(line.size());
  }
  return reader;
}

TEST(ResponseHeadReader, ReadsTheFinalHeadAsLibcurlHandsItOver) {
  struct Case {
    std::string_view what;
    std::string_view received;
    std::string_view head;  // as summary() writes it
  };
  const Case cases[] = {
      {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nETag:\"x\"\r\n\r\n",
       "200 [Content-Length=5] [ETag=\"x\"]"},
      {"bare LF line ends", "HTTP/1.1 404 Not Found\nA: b\n\n", "404 [A=b]"},
      {"interim heads are not the response (RFC 9110 15.2)",
       "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 103 Early Hints\r\n"
       "Link: </a>\r\n\r\nHTTP/1.1 201 Created\r\nLocation: /x\r\n\r\n",
       "201 [Location=/x]"},
      {"duplicates stay, in order", "HTTP/1.1 200 OK\r\nSet-Cookie: a\r\nset-cookie: b\r\n\r\n",
       "200 [Set-Cookie=a] [set-cookie=b]"},
      {"whitespace before the colon leaves the name (RFC 9112 5.1)",
       "HTTP/1.1 200 OK\r\nLambda-Runtime-Deadline-Ms \t: 5\r\n\r\n",
       "200 [Lambda-Runtime-Deadline-Ms=5]"},
      {"obs-fold continues the field above with one SP (RFC 9112 5.2)",
       "HTTP/1.1 200 OK\r\nA: one\r\n two \r\n\t\tthree: x\r\nB: c\r\n\r\n",
       "200 [A=one two three: x] [B=c]"},
      {"a fold onto an empty value, and an empty fold, which does not end the head",
       "HTTP/1.1 200 OK\r\nA:\r\n a\r\nB: b\r\n  \r\nC: c\r\n\r\n", "200 [A=a] [B=b] [C=c]"},
      {"whitespace-led lines after the status line are dropped (RFC 9112 2.2)",
       "HTTP/1.1 200 OK\r\n Injected: 1\r\n\tmore\r\nA: b\r\n\r\n", "200 [A=b]"},
      {"a line without a colon is skipped", "HTTP/1.1 200 OK\r\ngarbage\r\nA: b\r\n\r\n",
       "200 [A=b]"},
      {"trailers after the body are not the head (RFC 9112 7.1.2)",
       "HTTP/1.1 200 OK\r\nTrailer: X-Sum\r\n\r\nX-Sum: 1\r\n\r\n", "200 [Trailer=X-Sum]"},
      {"a status line that is not one", "HTTP/1.1 20x OK\r\nA: b\r\n\r\n", "0 [A=b]"},
  };
  for (const Case& c : cases) {
    int ends = 0;
    net::ResponseHeadReader reader = read(c.received, ends);
    EXPECT_TRUE(reader.done()) << c.what;
    EXPECT_EQ(ends, 1) << c.what;  // the final head ends once
    EXPECT_EQ(summary(reader.head()), c.head) << c.what;
  }
}

TEST(ResponseHeadReader, IsNotDoneBeforeTheFinalHeadsEmptyLine) {
  struct Case {
    std::string_view received;
    std::string_view head;
  };
  const Case cases[] = {
      // Nothing of an interim head is left at its end.
      {"HTTP/1.1 100 Continue\r\nX: 1\r\n\r\n", "0"},
      // A head cut short keeps what came, as the shared client reports it.
      {"HTTP/1.1 200 OK\r\nA: b\r\n", "200 [A=b]"},
  };
  for (const Case& c : cases) {
    int ends = 0;
    net::ResponseHeadReader reader = read(c.received, ends);
    EXPECT_FALSE(reader.done()) << c.received;
    EXPECT_EQ(ends, 0) << c.received;
    EXPECT_EQ(summary(reader.head()), c.head) << c.received;
  }
}

}  // namespace
