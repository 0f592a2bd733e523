#include "net/url_text.h"

#include <gtest/gtest.h>

namespace {

struct UrlCase {
  const char* url;
  const char* scheme;
  const char* redacted;
  const char* withoutUserInfo;
};

TEST(UrlText, ReadsSchemeAndUserInformationWithoutNormalising) {
  const UrlCase cases[] = {
      {"http://host/pics/dog.jpg", "http", "http://host/pics/dog.jpg", "http://host/pics/dog.jpg"},
      {"HTTPS://u:pw@Host:8443/a", "https", "HTTPS://u:***@Host:8443/a", "HTTPS://Host:8443/a"},
      {"http://user@host/a", "http", "http://user@host/a", "http://host/a"},
      // The user information ends at the last '@' of the authority.
      {"http://a@b:c@d@host/x", "http", "http://a@b:***@host/x", "http://host/x"},
      // An '@' after the authority is not user information.
      {"http://host/a@b:c", "http", "http://host/a@b:c", "http://host/a@b:c"},
      {"http://host?q=u:p@x", "http", "http://host?q=u:p@x", "http://host?q=u:p@x"},
      {"http://u:p@host", "http", "http://u:***@host", "http://host"},
      {"http://u:@host/", "http", "http://u:***@host/", "http://host/"},
      {"host/pic.jpg", "", "host/pic.jpg", "host/pic.jpg"},
      {"", "", "", ""},
      {"///", "", "///", "///"},
      {"1http://x", "", "1http://x", "1http://x"},
      {"ftp://u:p@host/f", "ftp", "ftp://u:***@host/f", "ftp://host/f"},
      {"mailto:someone@example.com", "mailto", "mailto:someone@example.com",
       "mailto:someone@example.com"},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(net::schemeOf(c.url), c.scheme);
    EXPECT_EQ(net::redactPassword(c.url), c.redacted);
    EXPECT_EQ(net::withoutUserInfo(c.url), c.withoutUserInfo);
  }
}

TEST(UrlText, HostPortIsTheAuthorityWithoutUserInformation) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://host:8080/a", "host:8080"},
      {"http://u:p@host?x", "host"},
      {"http://[::1]:80#f", "[::1]:80"},
      {"http:///pic.jpg", ""},
      {"http://u:p@/pic.jpg", ""},
      {"http:pic.jpg", ""},
      {"http:/pic.jpg", ""},
      {"host/pic.jpg", ""},
  };
  for (const auto& [url, hostPort] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(net::hostPortOf(url), hostPort);
  }
}

TEST(UrlText, CredentialsArePercentDecoded) {
  auto both = net::credentialsOf("http://us%65r:pa%20ss%zz@host/");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->user, "user");
  EXPECT_EQ(both->password, "pa ss%zz");

  auto userOnly = net::credentialsOf("http://someone@host/");
  ASSERT_TRUE(userOnly);
  EXPECT_EQ(userOnly->user, "someone");
  EXPECT_EQ(userOnly->password, "");

  EXPECT_FALSE(net::credentialsOf("http://host/a@b"));
  EXPECT_FALSE(net::credentialsOf("host@x/pic.jpg"));
}

TEST(UrlText, PasswordRangeIsWhereTheMaskGoes) {
  EXPECT_FALSE(net::passwordRange("http://user@host/"));
  EXPECT_FALSE(net::passwordRange("http://host/u:p@x"));
  auto range = net::passwordRange("http://u:secret@host/");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->begin, 9u);
  EXPECT_EQ(range->length, 6u);
  auto empty = net::passwordRange("http://u:@host/");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->begin, 9u);
  EXPECT_EQ(empty->length, 0u);
}

TEST(UrlText, FragmentIsCutAtTheFirstHash) {
  EXPECT_EQ(net::withoutFragment("http://host/a.jpg#part#2"), "http://host/a.jpg");
  EXPECT_EQ(net::withoutFragment("http://host/a.jpg?q=1"), "http://host/a.jpg?q=1");
  EXPECT_EQ(net::withoutFragment("#"), "");
}

TEST(UrlText, SplitUrlGivesThePartsAsWritten) {
  using Part = std::optional<std::string_view>;
  const struct {
    std::string_view url;
    std::string_view scheme;
    Part authority;
    std::string_view path;
    Part query, fragment;
  } cases[] = {
      {"HTTP://u:p@h:1/a/../b?q=1#f", "HTTP", "u:p@h:1", "/a/../b", "q=1", "f"},
      {"http://h", "http", "h", "", {}, {}},
      {"http://h?x/y", "http", "h", "", "x/y", {}},
      {"http://h#x?y", "http", "h", "", {}, "x?y"},
      {"http:///p", "http", "", "/p", {}, {}},
      {"http:p", "http", {}, "p", {}, {}},
      {"localhost:4566", "localhost", {}, "4566", {}, {}},
      {"http://h/?#", "http", "h", "/", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::optional<net::UrlParts> parts = net::splitUrl(c.url);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->authority, c.authority);
    EXPECT_EQ(parts->path, c.path);
    EXPECT_EQ(parts->query, c.query);
    EXPECT_EQ(parts->fragment, c.fragment);
  }
  for (std::string_view noScheme : {"host/pic.jpg", "://host", "1http://h", ""}) {
    EXPECT_FALSE(net::splitUrl(noScheme)) << noScheme;
  }
}

}  // namespace
