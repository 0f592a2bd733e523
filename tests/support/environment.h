#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/environment.h"

// An environment stated by the test: the variables of `variables`, every other one unset.
inline Environment environmentOf(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) {
    const auto it = variables.find(std::string(name));
    return it == variables.end() ? std::string() : it->second;
  };
}
