#pragma once

#include <expected>
#include <string>
#include <utility>

// A failure as a value. `type` is what the Lambda service sees as the error's type
// ("errorType"); `message` is the text the handler answers with and, through forLog, logs.
struct Error {
  std::string type;
  std::string message;
  // Set only for a message laid out over lines of its own (an AWS error's "\n\tstatus code: ",
  // "\ncaused by: "): the message as a log line writes it, with the control bytes of the outside
  // text in it escaped and its own line breaks kept.
  std::string logMessage = {};

  // The message as the handler's log lines write it: `logMessage` when set, else `message` with
  // every control byte escaped, so outside text in it can neither end the line nor forge one.
  std::string forLog() const;
};

template <class T>
using Result = std::expected<T, Error>;

// Success or an error, for operations that give no value.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string type, std::string message) {
  return std::unexpected<Error>(Error{std::move(type), std::move(message)});
}
