#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

// What the caller of a failed operation should do about it. Code branches on this, never on
// the type text; it is set where the failure happens and carried through the errors that wrap
// it. Choose the kind by what the caller should do next, not by where the failure came from:
// a failure that the same request would meet again is never Transient (the retry policy would
// send it again for nothing); one that only this host's files, descriptors or memory caused
// is LocalIo, whichever library reported it (an allocation or an initialisation that failed);
// what the request itself gets wrong is BadInput, what the peer said no to is Refused.
enum class ErrorKind {
  Transient,  // another attempt may pass: a transport failure, a 5xx answer
  Throttled,  // another attempt may pass after a pause: a 429 answer, a throttling code
  Refused,    // the peer would answer the same again: a 4xx answer, a certificate that does not
              // verify, an answer that cannot be read
  BadInput,   // what was asked for cannot be done as given: a URL, an event, a picture, the
              // configuration
  LocalIo,    // this host's files, or its memory, failed the operation
};

// A failure as a value. `type` is what the Lambda service sees as the error's type
// ("errorType"); `message` is the text the handler answers with and, through forLog, logs.
struct Error {
  ErrorKind kind;
  std::string type;
  std::string message;
  // Set only for a message laid out over lines of its own (an AWS error's "\n\tstatus code: ",
  // "\ncaused by: "): the message as a log line writes it, with the control bytes of the outside
  // text in it escaped and its own line breaks kept.
  std::string logMessage = {};
  // The CURLcode of a failure libcurl reported.
  std::optional<int> curlCode = {};

  // The message as the handler's log lines write it: `logMessage` when set, else `message` with
  // every control byte escaped, so outside text in it can neither end the line nor forge one.
  std::string forLog() const;
};

// A value or an error. A class of its own rather than an alias of std::expected, so that
// [[nodiscard]] makes the compiler refuse a failure nobody looked at.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};

// Success or an error, for operations that give no value.
using Status = Result<void>;

// `cause` with `context` (this system's own text, as "failed to read the invoke payload: ")
// before its message, of type `type`: the one way to say what was being done when a failure
// happened. Its kind and libcurl code stay the cause's, and so does its log form (a message laid
// out over lines keeps its lines).
Error withContext(std::string_view context, Error cause, std::string type);

// The system's text for an errno value ("Connection refused"), safe on any thread (strerror's
// buffer is shared). File owners word their failures with FileErrors (file_errors.h).
std::string systemErrorText(int code);

inline std::unexpected<Error> fail(ErrorKind kind, std::string type, std::string message) {
  return std::unexpected<Error>(Error{kind, std::move(type), std::move(message)});
}
