#include "net/runtime_interface.h"

#include "base/decimal.h"
#include "net/url.h"

namespace net {

std::optional<RuntimeInterface> chooseRuntimeInterface(const Environment& environment) {
  for (auto [variable, kind] : {std::pair{kLocalPortVariable, RuntimeInterface::LocalInvoke},
                                std::pair{kRuntimeApiVariable, RuntimeInterface::RuntimeApi}}) {
    if (std::string value = environment(variable); !value.empty()) {
      return RuntimeInterface{kind, std::move(value)};
    }
  }
  return std::nullopt;
}

std::optional<std::uint16_t> runtimeInterfacePort(const RuntimeInterface& interface) {
  if (interface.kind == RuntimeInterface::LocalInvoke) return decimal::parsePort(interface.value);
  const Result<Url> url = parseUrl("http://" + interface.value + "/");
  if (!url) return std::nullopt;
  return decimal::parsePort(url->port);
}

std::optional<std::uint16_t> runtimeInterfacePort(const Environment& environment) {
  const std::optional<RuntimeInterface> chosen = chooseRuntimeInterface(environment);
  return chosen ? runtimeInterfacePort(*chosen) : std::nullopt;
}

}  // namespace net
