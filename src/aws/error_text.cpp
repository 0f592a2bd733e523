/*
 * Composes each error message twice over, once raw and once for the log. The functions below feed
 * MessageBuilder piece by piece: the layout's line breaks and tabs go through own, so they survive
 * in the log, while text that may carry foreign bytes goes through outside. error() then copies
 * both strings into the Error.
 */
#include "aws/error_text.h"

#include "aws/retry.h"
#include "base/ascii.h"

namespace aws {

MessageBuilder& MessageBuilder::own(std::string_view text) {
  message_.append(text);
  logMessage_.append(text);
  return *this;
}

MessageBuilder& MessageBuilder::outside(std::string_view text) {
  message_.append(text);
  logMessage_.append(ascii::escapeControlBytes(text));
  return *this;
}

MessageBuilder& MessageBuilder::cause(const Error& error) {
  message_.append(error.message);
  // The cause supplies its own log form; escaping here would also alter the line breaks of its
  // layout.
  logMessage_.append(error.forLog());
  curlCode_ = error.curlCode;
  return *this;
}

Error MessageBuilder::error(ErrorKind kind, std::string_view type) const {
  return Error{kind, std::string(type), message_, logMessage_, curlCode_};
}

std::string errorText(std::string_view code, std::string_view message) {
  std::string out(code);
  out.append(": ").append(message);
  return out;
}

Error wrappedError(std::string_view code, std::string_view message, const Error& cause) {
  return MessageBuilder{}
      .outside(errorText(code, message))
      .own("\ncaused by: ")
      .cause(cause)
      .error(cause.kind, code);
}

Error serviceError(std::string_view code, std::string_view message, long status,
                   std::string_view requestId, std::optional<std::string_view> hostId) {
  MessageBuilder text;
  text.outside(errorText(code, message))
      .own("\n\tstatus code: " + std::to_string(status) + ", request id: ")
      .outside(requestId);
  if (hostId) text.own(", host id: ").outside(*hostId);
  // The code outranks the status: a 400 with "SlowDown" becomes Throttled, so it counts as
  // retryable.
  return text.error(answerKind(status, code), code);
}

Error invalidParameter(std::span<const std::string_view> fields) {
  MessageBuilder text;
  text.own(
      errorText(kInvalidParameter, std::to_string(fields.size()) + " validation error(s) found."));
  for (std::string_view field : fields) {
    text.own("\n- minimum field size of 1, ").own(field).own(".");
  }
  text.own("\n");
  return text.error(ErrorKind::BadInput, kInvalidParameter);
}

Error invalidParameter(std::string_view field) {
  // The span covers the parameter itself, which outlives the call.
  return invalidParameter(std::span<const std::string_view>(&field, 1));
}

}  // namespace aws
