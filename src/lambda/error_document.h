#pragma once

#include <span>
#include <string>
#include <string_view>

#include "error.h"

namespace lambda {

// One frame of a fault's stack, most recent call first.
struct StackFrame {
  std::string path;   // source file, or the object file when there is no debug information
  long line = 0;      // 0 when unknown
  std::string label;  // function name without namespace, class or parameters
};

// The compact JSON document that reports a failed invocation: "errorMessage", "errorType" and,
// for a fault, "stackTrace", in that order and nothing else.
std::string errorDocument(std::string_view message, std::string_view type);
std::string errorDocument(std::string_view message, std::string_view type,
                          std::span<const StackFrame> stackTrace);

// The "errorType" of a handler's error: its kind ("Error" when it has none).
std::string_view errorType(const Error& error);

}  // namespace lambda
