#include "net/this_host.h"

#include <gtest/gtest.h>

namespace {

TEST(ThisHost, LoopbackUnspecifiedAndTheirMappedFormsLeadBackHere) {
  // None of these is an interface address of a test machine, so the table holds anywhere.
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.0", true},
      {"127.255.255.255", true},
      {"127.1.2.3", true},
      {"0.0.0.0", true},
      {"::1", true},
      {"::", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:127.9.9.9", true},
      {"::ffff:0.0.0.0", true},
      {"126.255.255.255", false},
      {"128.0.0.1", false},
      {"0.0.0.1", false},
      {"::2", false},
      {"::ffff:128.0.0.1", false},
      {"8.8.8.8", false},
      {"2001:db8::1", false},
      {"::127.0.0.1", false},
      {"localhost", false},
      {"not an address", false},
      {"", false},
  };
  for (const auto& [host, here] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(net::literalReachesThisHost(host), here);
  }
}

TEST(ThisHost, AddressesReadBackWithTheirPorts) {
  const std::optional<net::SocketAddress> v4 = net::SocketAddress::fromText("127.0.0.2", 9001);
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->port(), 9001);
  EXPECT_EQ(v4->text(), "127.0.0.2:9001");
  const std::optional<net::SocketAddress> v6 = net::SocketAddress::fromText("::ffff:127.0.0.1", 80);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->text(), "[::ffff:127.0.0.1]:80");
  EXPECT_FALSE(net::SocketAddress::fromText("127.0.0.1", 65536));
  EXPECT_FALSE(net::SocketAddress::fromText("host", 80));
  EXPECT_FALSE(net::SocketAddress::fromText("", 80));
}

}  // namespace
