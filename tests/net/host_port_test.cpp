/*
 * Runs splitHostPort() over a table of authorities and checks which ones split and into what host,
 * port text and bracket flag.
 */
#include "net/host_port.h"

#include <gtest/gtest.h>

namespace {

TEST(HostPort, SplitsAnAuthorityAsWritten) {
  // No port and an empty port are told apart: "host" gives nullopt, "host:" gives "". Without
  // brackets the last colon divides, so "a:b:c" gives "a:b" and "c".
  const struct {
    std::string_view authority;
    bool splits;
    std::string_view host;
    std::optional<std::string_view> port;
    bool bracketed;
  } cases[] = {
      {"host", true, "host", std::nullopt, false}, {"host:80", true, "host", "80", false},
      {"host:", true, "host", "", false},          {"a:b:c", true, "a:b", "c", false},
      {"[::1]", true, "::1", std::nullopt, true},  {"[::1]:9001", true, "::1", "9001", true},
      {"[::1]:", true, "::1", "", true},           {"[]", true, "", std::nullopt, true},
      {"", true, "", std::nullopt, false},         {"[::1", false, "", std::nullopt, false},
      {"[::1]x", false, "", std::nullopt, false},  {"[::1]]:1", false, "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authority);
    const std::optional<net::HostPort> split = net::splitHostPort(c.authority);
    ASSERT_EQ(split.has_value(), c.splits);
    // A rejected authority has no parts to compare.
    if (!split) continue;
    EXPECT_EQ(split->host, c.host);
    EXPECT_EQ(split->port, c.port);
    EXPECT_EQ(split->bracketed, c.bracketed);
  }
}

}  // namespace
