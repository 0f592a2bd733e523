#include "net/http_head.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

Fields fieldsOf(const net::ResponseHead& head) {
  Fields fields;
  for (const net::Header& h : head.headers) fields.emplace_back(h.name, h.value);
  return fields;
}

std::string joined(const std::vector<std::string_view>& lines) {
  std::string text;
  for (std::string_view line : lines) text += line;
  return text;
}

TEST(ParseStatusLine, TakesTheThreeDigitsAfterTheVersion) {
  struct Case {
    std::string_view line;
    std::optional<long> status;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/1.1 404 Not Found", 404},
      {"HTTP/1.0 100 Continue", 100},
      {"HTTP/2 200 ", 200},   // as libcurl writes an HTTP/2 status
      {"HTTP/1.1 204", 204},  // the reason phrase may be absent
      {"HTTP/1.1\t503\tSlow Down", 503},
      {"HTTP/1.1 999 x", 999},
      {"HTTP/1.1 20", std::nullopt},
      {"HTTP/1.1 20x OK", std::nullopt},
      {"HTTP/1.1 2000", std::nullopt},
      {"HTTP/1.1 200OK", std::nullopt},
      {"HTTP/1.1", std::nullopt},
      {"HTTP/1.1 ", std::nullopt},
      {"HTTP/ 200 OK", std::nullopt},  // no version
      {"HTTP/1.1  200 OK", std::nullopt},
      {"http/1.1 200 OK", std::nullopt},
      {"ICY 200 OK", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(net::parseStatusLine(c.line), c.status) << c.line;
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

// Lines as libcurl's header callback hands them over, one call each.
TEST(ResponseHeadReader, ReadsTheFinalHeadAsLibcurlHandsItOver) {
  struct Case {
    std::string_view what;
    std::vector<std::string_view> lines;
    bool done;
    long status;
    Fields fields;
  };
  const Case cases[] = {
      {"plain",
       {"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "ETag:\"x\"\r\n", "\r\n"},
       true,
       200,
       {{"Content-Length", "5"}, {"ETag", "\"x\""}}},
      {"bare LF line ends", {"HTTP/1.1 404 Not Found\n", "A: b\n", "\n"}, true, 404, {{"A", "b"}}},
      {"interim heads are not the response (RFC 9110 15.2)",
       {"HTTP/1.1 100 Continue\r\n", "X-Interim: 1\r\n", "\r\n", "HTTP/1.1 103 Early Hints\r\n",
        "Link: </a>\r\n", "\r\n", "HTTP/1.1 201 Created\r\n", "Location: /x\r\n", "\r\n"},
       true,
       201,
       {{"Location", "/x"}}},
      {"an interim head alone is not done", {"HTTP/1.1 100 Continue\r\n", "\r\n"}, false, 0, {}},
      {"a head cut short", {"HTTP/1.1 200 OK\r\n", "A: b\r\n"}, false, 200, {{"A", "b"}}},
      {"duplicates stay, in order",
       {"HTTP/1.1 200 OK\r\n", "Set-Cookie: a\r\n", "set-cookie: b\r\n", "\r\n"},
       true,
       200,
       {{"Set-Cookie", "a"}, {"set-cookie", "b"}}},
      {"whitespace before the colon leaves the name (RFC 9112 5.1)",
       {"HTTP/1.1 200 OK\r\n", "Lambda-Runtime-Deadline-Ms \t: 5\r\n", "\r\n"},
       true,
       200,
       {{"Lambda-Runtime-Deadline-Ms", "5"}}},
      {"obs-fold continues the field above with one SP (RFC 9112 5.2)",
       {"HTTP/1.1 200 OK\r\n", "A: one\r\n", " two \r\n", "\t\tthree: x\r\n", "B: c\r\n", "\r\n"},
       true,
       200,
       {{"A", "one two three: x"}, {"B", "c"}}},
      {"a fold onto an empty value, and an empty fold",
       {"HTTP/1.1 200 OK\r\n", "A:\r\n", " a\r\n", "B: b\r\n", "  \r\n", "C: c\r\n", "\r\n"},
       true,
       200,
       {{"A", "a"}, {"B", "b"}, {"C", "c"}}},
      {"whitespace-led lines after the status line are dropped (RFC 9112 2.2)",
       {"HTTP/1.1 200 OK\r\n", " Injected: 1\r\n", "\tmore\r\n", "A: b\r\n", "\r\n"},
       true,
       200,
       {{"A", "b"}}},
      {"a line without a colon is skipped",
       {"HTTP/1.1 200 OK\r\n", "garbage\r\n", "A: b\r\n", "\r\n"},
       true,
       200,
       {{"A", "b"}}},
      {"trailers after the body are not the head (RFC 9112 7.1.2)",
       {"HTTP/1.1 200 OK\r\n", "Trailer: X-Sum\r\n", "\r\n", "X-Sum: 1\r\n", "\r\n"},
       true,
       200,
       {{"Trailer", "X-Sum"}}},
      {"a status line that is not one",
       {"HTTP/1.1 20x OK\r\n", "A: b\r\n", "\r\n"},
       true,
       0,
       {{"A", "b"}}},
  };
  for (const Case& c : cases) {
    net::ResponseHeadReader reader;
    int ends = 0;
    for (std::string_view line : c.lines) ends += reader.take(line) ? 1 : 0;
    EXPECT_EQ(reader.done(), c.done) << c.what << ": " << joined(c.lines);
    EXPECT_EQ(ends, c.done ? 1 : 0) << c.what;
    EXPECT_EQ(reader.head().status, c.status) << c.what;
    EXPECT_EQ(fieldsOf(reader.head()), c.fields) << c.what;
  }
}

}  // namespace
