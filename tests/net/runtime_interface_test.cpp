#include "net/runtime_interface.h"

#include <gtest/gtest.h>

#include <map>

#include "support/environment.h"

namespace {

using net::RuntimeInterface;

TEST(RuntimeInterface, TheFirstVariableThatIsSetAndNotEmptyWins) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::optional<RuntimeInterface::Kind> kind;
    std::string value;
  };
  const Case cases[] = {
      {{{"AWS_LAMBDA_RUNTIME_API", "127.0.0.1:9001"}},
       RuntimeInterface::RuntimeApi,
       "127.0.0.1:9001"},
      {{{"_LAMBDA_SERVER_PORT", "8080"}}, RuntimeInterface::LocalInvoke, "8080"},
      {{{"_LAMBDA_SERVER_PORT", "8080"}, {"AWS_LAMBDA_RUNTIME_API", "h:1"}},
       RuntimeInterface::LocalInvoke,
       "8080"},
      {{{"_LAMBDA_SERVER_PORT", ""}, {"AWS_LAMBDA_RUNTIME_API", "h:1"}},
       RuntimeInterface::RuntimeApi,
       "h:1"},
      {{{"_LAMBDA_SERVER_PORT", ""}, {"AWS_LAMBDA_RUNTIME_API", ""}}, std::nullopt, ""},
      {{}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto chosen = net::chooseRuntimeInterface(environmentOf(c.env));
    ASSERT_EQ(chosen.has_value(), c.kind.has_value());
    if (chosen) {
      EXPECT_EQ(chosen->kind, *c.kind);
      EXPECT_EQ(chosen->value, c.value);
    }
  }
}

TEST(RuntimeInterface, PortIsThePortTheRuntimeClientTalksTo) {
  struct Case {
    RuntimeInterface interface;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {{RuntimeInterface::LocalInvoke, "9000"}, 9000},
      {{RuntimeInterface::LocalInvoke, "65535"}, 65535},
      {{RuntimeInterface::LocalInvoke, "0"}, std::nullopt},
      {{RuntimeInterface::LocalInvoke, "65536"}, std::nullopt},
      {{RuntimeInterface::LocalInvoke, "90x"}, std::nullopt},
      {{RuntimeInterface::RuntimeApi, "127.0.0.1:9001"}, 9001},
      {{RuntimeInterface::RuntimeApi, "[::1]:9001"}, 9001},
      {{RuntimeInterface::RuntimeApi, "localhost"}, 80},
      {{RuntimeInterface::RuntimeApi, "host:99999"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interface.value);
    EXPECT_EQ(net::runtimeInterfacePort(c.interface), c.port);
  }
}

TEST(RuntimeInterface, PortFromTheEnvironment) {
  EXPECT_EQ(net::runtimeInterfacePort(environmentOf({{"AWS_LAMBDA_RUNTIME_API", "h:9001"}})), 9001);
  EXPECT_EQ(net::runtimeInterfacePort(environmentOf({})), std::nullopt);
}

}  // namespace
