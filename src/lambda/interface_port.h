#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "net/runtime_interface.h"

// The runtime interface under the names the download still reads it by; it lives in
// net/runtime_interface.h, which takes the environment reader.
namespace lambda {

using Interface = net::RuntimeInterface;
using GetEnv = std::function<const char*(const char*)>;

std::optional<Interface> chooseInterface(const GetEnv& getEnv);

std::optional<std::uint16_t> interfacePort(const Interface& interface);

}  // namespace lambda
