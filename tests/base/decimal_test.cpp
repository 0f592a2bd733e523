/*
 * Pins both parsers by table: a text is taken whole or gives an empty optional, never the digits
 * before a bad character.
 */
#include "base/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// 4294967295 is the largest 32-bit value; one more must be refused, not wrapped to 0. Leading
// zeros are accepted.
TEST(Decimal, ParsesDigitsOnly) {
  const struct {
    std::string_view text;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {"0", 0},           {"007", 7},  {"4294967295", 4294967295u},
      {"4294967296", {}}, {"", {}},    {"+1", {}},
      {"-1", {}},         {" 1", {}},  {"1 ", {}},
      {"0x10", {}},       {"1e3", {}}, {"12a", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(decimal::parse<std::uint32_t>(c.text), c.value) << c.text;
}

TEST(Decimal, PortIsOneTo65535) {
  const struct {
    std::string_view text;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"1", 1}, {"80", 80},  {"65535", 65535}, {"0", {}}, {"65536", {}}, {"99999999999", {}},
      {"", {}}, {"-80", {}}, {"80x", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(decimal::parsePort(c.text), c.port) << c.text;
}

}  // namespace
