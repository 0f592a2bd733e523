#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/environment.h"

// The one way out for the process's log entries. Callers say what happened (its level, its text,
// what a query of a failure looks for); this decides the stream and the form: plain lines by
// default, one JSON object per entry when Lambda asks for its JSON log format.
namespace logging {

// Lambda's application log levels, the most detailed first.
enum class Level { Trace, Debug, Info, Warn, Error, Fatal };

// Who writes an entry, which fixes its stream and the shape of its plain line.
enum class Source {
  Handler,  // standard output: the text and a line end
  Runtime,  // standard error: the local date and time ("YYYY/MM/DD HH:MM:SS "), the text, and
            // a line end when the text has none
  StartUp,  // standard error: the text and a line end (start-up, before the runtime client)
};

// Members a JSON entry carries besides its line, for queries by field; empty ones are left out.
struct Fields {
  std::string_view stage = {};
  std::string_view errorType = {};
};

// Lambda's JSON format when AWS_LAMBDA_LOG_FORMAT is "JSON" (any letter case), leaving out the
// entries below the level AWS_LAMBDA_LOG_LEVEL names (TRACE, DEBUG, INFO, WARN, ERROR, FATAL);
// anything else keeps the plain lines, all of them.
struct Format {
  bool json = false;
  Level threshold = Level::Trace;
};
Format formatFrom(const Environment& environment);

// Sets the process's format once, at start-up; until then entries are plain lines.
void configure(const Environment& environment);

// The invocation being served: every JSON entry written while the scope lives carries its
// request id. Made between invocations, when no other thread of the process runs.
class RequestScope {
 public:
  explicit RequestScope(std::string_view requestId);
  ~RequestScope();
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;
};

// Writes one entry with one write of its stream and flushes it, so each entry leaves whole
// and before the invocation's answer. In the JSON format the entry is {"timestamp" (RFC 3339,
// UTC, milliseconds), "level", "message" (the plain line without its line end), "requestId"
// (when there is one), then the fields}.
void write(Source source, Level level, std::string_view text, const Fields& fields = {});

// The handler's lines, on standard output.
inline void info(std::string_view text) { write(Source::Handler, Level::Info, text); }
inline void warn(std::string_view text) { write(Source::Handler, Level::Warn, text); }
inline void error(std::string_view text, const Fields& fields) {
  write(Source::Handler, Level::Error, text, fields);
}

// Writes a JSON object of its own (an embedded metric entry) as one line on standard output, in
// either format; the JSON format takes it as INFO, as Lambda takes an entry without a level.
void writeObject(std::string_view object);

// What `write` sends for an entry, given the format, the request id and the time; empty when
// the format leaves the entry out.
std::string entryText(const Format& format, Source source, Level level, std::string_view text,
                      const Fields& fields, std::string_view requestId,
                      std::chrono::system_clock::time_point now);

}  // namespace logging
