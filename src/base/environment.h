#pragma once

#include <functional>
#include <string>
#include <string_view>

// The one way in to the process environment. Start-up makes the reader and hands it to what
// needs a variable; tests hand in a table instead of changing the process's environment.

// Reads one environment variable; an unset variable and an empty one both give "".
using Environment = std::function<std::string(std::string_view name)>;

// The process's environment, read at each call: the runtime client sets _X_AMZN_TRACE_ID
// before each invocation, and the trace header must be that invocation's.
Environment processEnvironment();

// The value of `first`, or else of `second`: for variables with two spellings
// (HTTPS_PROXY/https_proxy, AWS_ACCESS_KEY_ID/AWS_ACCESS_KEY).
std::string firstSet(const Environment& environment, std::string_view first,
                     std::string_view second);
