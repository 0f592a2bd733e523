#include "lambda/interface_port.h"

#include <string>
#include <string_view>

namespace lambda {

std::optional<Interface> chooseInterface(const GetEnv& getEnv) {
  return net::chooseRuntimeInterface([&getEnv](std::string_view name) {
    const char* value = getEnv(std::string(name).c_str());
    return std::string(value == nullptr ? "" : value);
  });
}

std::optional<std::uint16_t> interfacePort(const Interface& interface) {
  return net::runtimeInterfacePort(interface);
}

}  // namespace lambda
