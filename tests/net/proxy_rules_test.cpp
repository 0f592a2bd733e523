#include "net/proxy_rules.h"

#include <gtest/gtest.h>

#include <map>

#include "support/environment.h"

namespace {

net::ProxyRules rulesFrom(std::map<std::string, std::string> env) {
  return net::ProxyRules::fromEnvironment(environmentOf(std::move(env)));
}

TEST(ProxyRules, UpperCaseNamesWinAndEachSchemeHasItsOwnVariable) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* http;
    const char* https;
  } cases[] = {
      {{}, "", ""},
      {{{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}}, "http://up:1", ""},
      {{{"http_proxy", "http://low:1"}}, "http://low:1", ""},
      // An empty upper-case value falls back to the lower-case one.
      {{{"HTTP_PROXY", ""}, {"http_proxy", "http://low:1"}}, "http://low:1", ""},
      {{{"HTTPS_PROXY", "http://sec:1"}, {"https_proxy", "http://low:1"}}, "", "http://sec:1"},
      {{{"https_proxy", "http://low:2"}}, "", "http://low:2"},
      // ALL_PROXY is not one of the variables this client reads.
      {{{"ALL_PROXY", "http://all:1"}, {"all_proxy", "http://all:2"}}, "", ""},
  };
  for (const Case& c : cases) {
    net::ProxyRules rules = rulesFrom(c.env);
    EXPECT_EQ(rules.proxyFor("http", "picture.test", "80"), c.http);
    EXPECT_EQ(rules.proxyFor("https", "picture.test", "443"), c.https);
  }
}

TEST(ProxyRules, LoopbackIsNeverProxied) {
  net::ProxyRules rules = rulesFrom({{"HTTP_PROXY", "http://p:1"}, {"HTTPS_PROXY", "http://p:1"}});
  for (const char* host :
       {"localhost", "LocalHost", "127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(rules.proxyFor("http", host, "80"), "");
    EXPECT_EQ(rules.proxyFor("https", host, "443"), "");
  }
  for (const char* host : {"128.0.0.1", "10.0.0.1", "::2", "localhost.example", "mylocalhost"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(rules.proxyFor("http", host, "80"), "http://p:1");
  }
}

TEST(ProxyRules, NoProxyListsHostsDomainsAndRanges) {
  struct Case {
    const char* noProxy;
    const char* host;
    const char* port;
    bool direct;
  } cases[] = {
      {"picture.test", "picture.test", "80", true},
      {"picture.test", "PICTURE.test", "80", true},
      {"picture.test", "a.picture.test", "80", true},
      {"picture.test", "otherpicture.test", "80", false},
      {".picture.test", "a.picture.test", "80", true},
      {".picture.test", "picture.test", "80", false},
      {"*.picture.test", "a.picture.test", "80", true},
      {"*.picture.test", "picture.test", "80", false},
      {" other.test , picture.test ", "picture.test", "80", true},
      {"picture.test:8080", "picture.test", "8080", true},
      {"picture.test:8080", "picture.test", "80", false},
      {"*", "anything.test", "80", true},
      {"10.0.0.0/8", "10.1.2.3", "80", true},
      {"10.0.0.0/8", "11.1.2.3", "80", false},
      {"192.168.1.0/25", "192.168.1.127", "80", true},
      {"192.168.1.0/25", "192.168.1.128", "80", false},
      {"10.0.0.0/8", "ten.test", "80", false},
      {"2001:db8::/32", "2001:db8::1", "80", true},
      {"2001:db8::/32", "2001:db9::1", "80", false},
      {"192.0.2.7", "192.0.2.7", "80", true},
      {"[2001:db8::7]:80", "2001:db8::7", "80", true},
      {"", "picture.test", "80", false},
      {"bad/99", "picture.test", "80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.noProxy) + " vs " + c.host + ":" + c.port);
    net::ProxyRules rules = rulesFrom({{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", c.noProxy}});
    EXPECT_EQ(rules.proxyFor("http", c.host, c.port), c.direct ? "" : "http://p:1");
  }
}

TEST(ProxyRules, LowerCaseNoProxyCountsWhenUpperIsUnset) {
  net::ProxyRules lower = rulesFrom({{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "picture.test"}});
  EXPECT_EQ(lower.proxyFor("http", "picture.test", "80"), "");
  net::ProxyRules upper = rulesFrom(
      {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "other.test"}, {"no_proxy", "picture.test"}});
  EXPECT_EQ(upper.proxyFor("http", "picture.test", "80"), "http://p:1");
}

}  // namespace
