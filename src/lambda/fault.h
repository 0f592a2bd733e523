#pragma once

#include <string>
#include <vector>

#include "lambda/error_document.h"

namespace lambda {

// An exception that escaped the handler, as the error document reports it.
struct Fault {
  std::string message;                 // what() of a std::exception, the text of a thrown string
  std::string type;                    // the exception's type without its namespaces
  std::vector<StackFrame> stackTrace;  // at most kMaxStackFrames, most recent call first
};

inline constexpr std::size_t kMaxStackFrames = 32;

// Describes the exception being handled; call it only inside a catch block. The frames are
// those of the throw when this thread's last wrapped throw was this exception, else those of
// the caller.
Fault describeCurrentException();

}  // namespace lambda
