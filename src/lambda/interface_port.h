#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "lambda/runtime.h"

namespace lambda {

// The port the interface listens on: the local endpoint's port, or the port of the Runtime
// API's "host:port" (80 when it names none, as for the URL the client builds from it).
// Nothing for a value that names no valid port, which the runtime client cannot serve anyway.
std::optional<std::uint16_t> interfacePort(const Interface& interface);

}  // namespace lambda
