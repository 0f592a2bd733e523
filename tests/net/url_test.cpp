#include "net/url.h"

#include <gtest/gtest.h>

namespace {

TEST(Url, PartsAsATransferConnects) {
  const struct {
    std::string text, scheme, host, port;
  } cases[] = {
      {"http://example.com/a", "http", "example.com", "80"},
      {"HTTPS://Example.com:8443/a/../b?q#f", "https", "Example.com", "8443"},
      {"http://[::1]:9001/", "http", "::1", "9001"},
      {"https://u:p@127.0.0.1/", "https", "127.0.0.1", "443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<net::Url> url = net::parseUrl(c.text);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
  }
}

TEST(Url, WhatLibcurlCannotReadIsBadInputWithItsReason) {
  for (const char* text : {"host/pic.jpg", "http://[::1/x", "http://h:99999/", "http://h:x/", ""}) {
    SCOPED_TRACE(text);
    const Result<net::Url> url = net::parseUrl(text);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().kind, ErrorKind::BadInput);
    EXPECT_EQ(url.error().type, "UrlError");
    EXPECT_FALSE(url.error().message.empty());
  }
}

TEST(Url, ReferencesResolveAgainstTheBase) {
  const struct {
    std::string base, reference, resolved;
  } cases[] = {
      {"http://a.test/x/y.jpg", "z.png", "http://a.test/x/z.png"},
      {"http://a.test/x/y.jpg", "/z.png", "http://a.test/z.png"},
      {"http://a.test/x/y.jpg", "//b.test/z", "http://b.test/z"},
      {"https://a.test/x", "http://c.test/", "http://c.test/"},
      {"http://a.test/x/y", "../../z", "http://a.test/z"},
      {"http://a.test/", "gopher://c.test/", "gopher://c.test/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    const Result<std::string> resolved = net::resolveReference(c.base, c.reference);
    ASSERT_TRUE(resolved) << resolved.error().message;
    EXPECT_EQ(*resolved, c.resolved);
  }
  EXPECT_FALSE(net::resolveReference("http://a.test/", "http://[::1/"));
}

}  // namespace
