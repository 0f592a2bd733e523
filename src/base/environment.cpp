#include "base/environment.h"

#include <cstdlib>

Environment processEnvironment() {
  return [](std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return std::string(value == nullptr ? "" : value);
  };
}

std::string firstSet(const Environment& environment, std::string_view first,
                     std::string_view second) {
  std::string value = environment(first);
  return value.empty() ? environment(second) : value;
}
