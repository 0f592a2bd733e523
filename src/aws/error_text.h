#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

// Error values in the text form AWS SDKs print: "Code: message", then details after a line break
// and a tab, then "caused by: " and the cause. The error's type is the code. Each carries its
// log form, in which only the text from outside has its control bytes escaped.
namespace aws {

// Puts together a message laid out over several lines and, beside it, its log form (see
// Error::logMessage): the program's own text goes into both as it is, outside text (a service's
// code and message, ids from headers) goes into the log form with its control bytes escaped,
// and a cause brings its own log form and libcurl code.
class MessageBuilder {
 public:
  MessageBuilder& own(std::string_view text);
  MessageBuilder& outside(std::string_view text);
  MessageBuilder& cause(const Error& error);
  Error error(ErrorKind kind, std::string_view type) const;

 private:
  std::string message_;
  std::string logMessage_;
  std::optional<int> curlCode_;
};

// "Code: message"
std::string errorText(std::string_view code, std::string_view message);

// "Code: message\ncaused by: <cause's message>", of the cause's kind and with its libcurl code.
Error wrappedError(std::string_view code, std::string_view message, const Error& cause);

// A service's answer that is an error:
// "Code: message\n\tstatus code: N, request id: ID" and, for S3, ", host id: HID"; its kind is
// the answer's (answerKind).
Error serviceError(std::string_view code, std::string_view message, long status,
                   std::string_view requestId, std::optional<std::string_view> hostId = {});

// A request refused before sending because required fields are too short, e.g. for the field
// "DetectLabelsInput.Image.Bytes":
// "InvalidParameter: 1 validation error(s) found.\n- minimum field size of 1, <field>.\n",
// with one "- minimum field size of 1, <field>." line per field. Kind BadInput.
Error invalidParameter(std::span<const std::string_view> fields);
Error invalidParameter(std::string_view field);

inline constexpr std::string_view kInvalidParameter = "InvalidParameter";

}  // namespace aws
