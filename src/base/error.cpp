#include "base/error.h"

#include <system_error>

#include "base/ascii.h"

std::string systemErrorText(int code) {
  return std::error_code(code, std::generic_category()).message();
}

Error withContext(std::string_view context, Error cause, std::string type) {
  Error wrapped{cause.kind, std::move(type), std::string(context) + cause.message};
  if (!cause.logMessage.empty()) {
    wrapped.logMessage = ascii::escapeControlBytes(context) + cause.logMessage;
  }
  wrapped.curlCode = cause.curlCode;
  return wrapped;
}

std::string Error::forLog() const {
  return logMessage.empty() ? ascii::escapeControlBytes(message) : logMessage;
}
