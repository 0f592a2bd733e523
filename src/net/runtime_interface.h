#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/environment.h"

namespace net {

// The invocation interface the environment names, tried in this order; the first variable
// that is set and not empty wins: the local endpoint's port (_LAMBDA_SERVER_PORT), or the
// Runtime API's "host:port" (AWS_LAMBDA_RUNTIME_API).
struct RuntimeInterface {
  enum Kind { LocalInvoke, RuntimeApi } kind;
  std::string value;  // the port, or the Runtime API's "host:port"
};

inline constexpr const char* kLocalPortVariable = "_LAMBDA_SERVER_PORT";
inline constexpr const char* kRuntimeApiVariable = "AWS_LAMBDA_RUNTIME_API";

std::optional<RuntimeInterface> chooseRuntimeInterface(const Environment& environment);

// The port the interface listens on: the local endpoint's port, or the port of the Runtime
// API's "host:port" (80 when it names none, as for the URL the client builds from it).
// Nothing for a value that names no valid port, which the runtime client cannot serve anyway.
// What a Request's runtimeInterfacePort is set to.
std::optional<std::uint16_t> runtimeInterfacePort(const RuntimeInterface& interface);

// The same for the interface `environment` names; nothing when it names none.
std::optional<std::uint16_t> runtimeInterfacePort(const Environment& environment);

}  // namespace net
