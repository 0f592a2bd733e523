#include "base/error.h"

#include "net/url_text.h"

std::string Error::forLog() const {
  return logMessage.empty() ? net::escapeControlBytes(message) : logMessage;
}
