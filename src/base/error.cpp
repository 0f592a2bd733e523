#include "base/error.h"

#include <system_error>

#include "base/ascii.h"

std::string systemErrorText(int code) {
  return std::error_code(code, std::generic_category()).message();
}

std::string Error::forLog() const {
  return logMessage.empty() ? ascii::escapeControlBytes(message) : logMessage;
}
