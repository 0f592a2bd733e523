#include "lambda/interface_port.h"

#include <gtest/gtest.h>

namespace {

TEST(InterfacePort, IsThePortTheRuntimeClientTalksTo) {
  using lambda::Interface;
  struct Case {
    Interface interface;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {{Interface::LocalInvoke, "9000"}, 9000},
      {{Interface::LocalInvoke, "65535"}, 65535},
      {{Interface::LocalInvoke, "0"}, std::nullopt},
      {{Interface::LocalInvoke, "65536"}, std::nullopt},
      {{Interface::LocalInvoke, "90x"}, std::nullopt},
      {{Interface::RuntimeApi, "127.0.0.1:9001"}, 9001},
      {{Interface::RuntimeApi, "[::1]:9001"}, 9001},
      {{Interface::RuntimeApi, "localhost"}, 80},
      {{Interface::RuntimeApi, "host:99999"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interface.value);
    EXPECT_EQ(lambda::interfacePort(c.interface), c.port);
  }
}

}  // namespace
