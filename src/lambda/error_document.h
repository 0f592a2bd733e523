#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lambda {

// One frame of a fault's stack, most recent call first.
struct StackFrame {
  std::string path;   // source file, or the object file when there is no debug information
  long line = 0;      // 0 when unknown
  std::string label;  // function name without namespace, class or parameters
};

// The Runtime API refuses a document over 6 MiB (413), and the runtime client then gives up;
// the local endpoint keeps to the same bound.
inline constexpr std::size_t kMaxErrorDocumentBytes = 6'000'000;
inline constexpr std::string_view kCutMarker = " \xE2\x80\xA6 (message cut)";  // " … (message cut)"

// The compact JSON document that reports a failed invocation: "errorMessage", "errorType" and,
// for a fault, "stackTrace", in that order and nothing else. It takes at most
// kMaxErrorDocumentBytes: a message too long for that is cut on a character boundary and ends
// with kCutMarker (so is a type, which keeps at most half of the room).
std::string errorDocument(std::string_view message, std::string_view type);
std::string errorDocument(std::string_view message, std::string_view type,
                          std::span<const StackFrame> stackTrace);

// The "errorType" of a handler's error: its type ("Error" when it has none).
std::string_view errorType(const Error& error);

}  // namespace lambda
