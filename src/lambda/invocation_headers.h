#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "lambda/context.h"

// Parsers for the Runtime API's per-invocation headers, kept pure so they can be tested and
// fuzzed without a connection. Each error's message is the cause the runtime client reports.
namespace lambda {

inline constexpr std::string_view kRequestIdHeader = "Lambda-Runtime-Aws-Request-Id";
inline constexpr std::string_view kDeadlineHeader = "Lambda-Runtime-Deadline-Ms";
inline constexpr std::string_view kFunctionArnHeader = "Lambda-Runtime-Invoked-Function-Arn";
inline constexpr std::string_view kClientContextHeader = "Lambda-Runtime-Client-Context";
inline constexpr std::string_view kCognitoIdentityHeader = "Lambda-Runtime-Cognito-Identity";
inline constexpr std::string_view kTraceIdHeader = "Lambda-Runtime-Trace-Id";

// The deadline header: a base-10 integer with an optional sign that fits 64 bits.
Result<std::int64_t> parseDeadline(std::optional<std::string_view> value);

// A non-empty client-context header: JSON for a ClientContext (or null).
Result<ClientContext> parseClientContext(std::string_view json);

// A non-empty cognito-identity header: JSON for a CognitoIdentity (or null).
Result<CognitoIdentity> parseCognitoIdentity(std::string_view json);

}  // namespace lambda
