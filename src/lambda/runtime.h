#pragma once

#include <functional>
#include <optional>
#include <string>

#include "lambda/handler.h"

namespace lambda {

// The invocation interface the environment names, tried in this order; the first variable
// that is set and not empty wins.
struct Interface {
  enum Kind { LocalInvoke, RuntimeApi } kind;
  std::string value;  // the port, or the Runtime API's "host:port"
};

using GetEnv = std::function<const char*(const char*)>;

std::optional<Interface> chooseInterface(const GetEnv& getEnv);

// Serves invocations through the interface the environment names, for the rest of the
// process's life. Gives back only when the runtime client gives up, with the exit status the
// process should end with, after it has logged why.
int start(const Handler& handler);

}  // namespace lambda
