#include <gtest/gtest.h>

#include <map>

#include "lambda/runtime.h"

namespace {

TEST(ChooseInterface, TakesTheFirstVariableThatIsSetAndNotEmpty) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::optional<lambda::Interface::Kind> kind;
    std::string value;
  };
  const Case cases[] = {
      {{{"AWS_LAMBDA_RUNTIME_API", "127.0.0.1:9001"}},
       lambda::Interface::RuntimeApi,
       "127.0.0.1:9001"},
      {{{"_LAMBDA_SERVER_PORT", "8080"}}, lambda::Interface::LocalInvoke, "8080"},
      {{{"_LAMBDA_SERVER_PORT", "8080"}, {"AWS_LAMBDA_RUNTIME_API", "h:1"}},
       lambda::Interface::LocalInvoke,
       "8080"},
      {{{"_LAMBDA_SERVER_PORT", ""}, {"AWS_LAMBDA_RUNTIME_API", "h:1"}},
       lambda::Interface::RuntimeApi,
       "h:1"},
      {{{"_LAMBDA_SERVER_PORT", ""}, {"AWS_LAMBDA_RUNTIME_API", ""}}, std::nullopt, ""},
      {{}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto chosen = lambda::chooseInterface([&](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    ASSERT_EQ(chosen.has_value(), c.kind.has_value());
    if (chosen) {
      EXPECT_EQ(chosen->kind, *c.kind);
      EXPECT_EQ(chosen->value, c.value);
    }
  }
}

}  // namespace
