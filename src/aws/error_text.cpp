#include "aws/error_text.h"

namespace aws {

std::string errorText(std::string_view code, std::string_view message) {
  std::string out(code);
  out.append(": ").append(message);
  return out;
}

Error wrappedError(std::string_view code, std::string_view message, const Error& cause) {
  return Error{std::string(code), errorText(code, message) + "\ncaused by: " + cause.message};
}

Error serviceError(std::string_view code, std::string_view message, long status,
                   std::string_view requestId, std::optional<std::string_view> hostId) {
  std::string text = errorText(code, message);
  text.append("\n\tstatus code: ").append(std::to_string(status));
  text.append(", request id: ").append(requestId);
  if (hostId) text.append(", host id: ").append(*hostId);
  return Error{std::string(code), std::move(text)};
}

Error invalidParameter(std::span<const std::string_view> fields) {
  std::string text = errorText(kInvalidParameter,
                               std::to_string(fields.size()) + " validation error(s) found.");
  for (std::string_view field : fields) {
    text.append("\n- minimum field size of 1, ").append(field).append(".");
  }
  text.append("\n");
  return Error{std::string(kInvalidParameter), std::move(text)};
}

Error invalidParameter(std::string_view field) {
  return invalidParameter(std::span<const std::string_view>(&field, 1));
}

}  // namespace aws
