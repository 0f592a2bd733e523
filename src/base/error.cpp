/*
 * Chooses an error's log text; an empty logMessage counts as unset.
 */
#include "base/error.h"

#include "base/ascii.h"

std::string Error::forLog() const {
  return logMessage.empty() ? ascii::escapeControlBytes(message) : logMessage;
}
