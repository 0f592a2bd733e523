#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace aws {

// Reads one environment variable; an unset variable and an empty one both give "".
// Injected so tests state the environment instead of changing the process's.
using Environment = std::function<std::string(std::string_view name)>;

Environment processEnvironment();

}  // namespace aws
