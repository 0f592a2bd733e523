#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"

// Error values in the text form AWS SDKs print: "Code: message", then details after a line break
// and a tab, then "caused by: " and the cause. The error's kind is the code.
namespace aws {

// "Code: message"
std::string errorText(std::string_view code, std::string_view message);

// "Code: message\ncaused by: <cause's message>"
Error wrappedError(std::string_view code, std::string_view message, const Error& cause);

// A service's answer that is an error:
// "Code: message\n\tstatus code: N, request id: ID" and, for S3, ", host id: HID".
Error serviceError(std::string_view code, std::string_view message, long status,
                   std::string_view requestId, std::optional<std::string_view> hostId = {});

// A request refused before sending because required fields are too short, e.g. for the field
// "DetectLabelsInput.Image.Bytes":
// "InvalidParameter: 1 validation error(s) found.\n- minimum field size of 1, <field>.\n",
// with one "- minimum field size of 1, <field>." line per field.
Error invalidParameter(std::span<const std::string_view> fields);
Error invalidParameter(std::string_view field);

inline constexpr std::string_view kInvalidParameter = "InvalidParameter";

}  // namespace aws
