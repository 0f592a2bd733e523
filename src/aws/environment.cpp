/*
 * Calls getenv on each lookup, so changes made after this returns are seen.
 */
#include "aws/environment.h"

#include <cstdlib>

namespace aws {

Environment processEnvironment() {
  return [](std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return std::string(value == nullptr ? "" : value);
  };
}

}  // namespace aws
