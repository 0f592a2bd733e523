#pragma once

#include <expected>
#include <string>
#include <utility>

// A failure as a value. `kind` is what the Lambda service sees as the error's type
// ("errorType"); `message` is the text the handler logs and answers with.
struct Error {
  std::string kind;
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

// Success or an error, for operations that give no value.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string kind, std::string message) {
  return std::unexpected<Error>(Error{std::move(kind), std::move(message)});
}
