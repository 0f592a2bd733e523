#include "base/log.h"

#include <cstdio>
#include <ctime>

#include "base/ascii.h"
#include "base/json_text.h"

namespace logging {

namespace {

constexpr std::string_view kLevelNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

std::string_view nameOf(Level level) { return kLevelNames[static_cast<int>(level)]; }

// Set at start-up and per invocation, on the main thread while no other runs; read by each
// entry.
Format processFormat;
std::string currentRequestId;

std::FILE* streamOf(Source source) { return source == Source::Handler ? stdout : stderr; }

std::string localDateAndTime(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char out[32];
  const std::size_t n = std::strftime(out, sizeof out, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(out, n);
}

// RFC 3339 in UTC with milliseconds: "2026-12-01T09:30:05.042Z".
std::string utcTimestamp(std::chrono::system_clock::time_point now) {
  const auto sinceEpoch = std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch());
  const std::time_t seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch).count();
  const auto millis = static_cast<int>(sinceEpoch.count() - seconds * 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char out[40];
  const std::size_t n = std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(out + n, sizeof out - n, ".%03dZ", millis);
  return out;
}

// The plain line of an entry, its line end included.
std::string plainLine(Source source, std::string_view text,
                      std::chrono::system_clock::time_point now) {
  std::string line;
  if (source == Source::Runtime) line = localDateAndTime(now);
  line += text;
  if (source != Source::Runtime || !line.ends_with('\n')) line += '\n';
  return line;
}

void appendMember(std::string& out, std::string_view name, std::string_view value) {
  out += ',';
  json_text::appendString(out, name);
  out += ':';
  json_text::appendString(out, value);
}

void send(std::FILE* stream, const std::string& bytes) {
  if (bytes.empty()) return;
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

}  // namespace

Format formatFrom(const Environment& environment) {
  Format format;
  format.json = ascii::equalsIgnoreCase(environment("AWS_LAMBDA_LOG_FORMAT"), "JSON");
  if (!format.json) return format;
  const std::string threshold = environment("AWS_LAMBDA_LOG_LEVEL");
  for (std::size_t i = 0; i < std::size(kLevelNames); ++i) {
    if (ascii::equalsIgnoreCase(threshold, kLevelNames[i])) format.threshold = Level(i);
  }
  return format;
}

void configure(const Environment& environment) { processFormat = formatFrom(environment); }

RequestScope::RequestScope(std::string_view requestId) { currentRequestId = requestId; }

RequestScope::~RequestScope() { currentRequestId.clear(); }

std::string entryText(const Format& format, Source source, Level level, std::string_view text,
                      const Fields& fields, std::string_view requestId,
                      std::chrono::system_clock::time_point now) {
  if (!format.json) return plainLine(source, text, now);
  if (level < format.threshold) return {};
  // The plain line without its line end (the runtime client's lines may bring their own).
  std::string_view message = text;
  if (source == Source::Runtime && message.ends_with('\n')) message.remove_suffix(1);
  std::string out = "{\"timestamp\":\"" + utcTimestamp(now) + "\"";
  appendMember(out, "level", nameOf(level));
  appendMember(out, "message", message);
  if (!requestId.empty()) appendMember(out, "requestId", requestId);
  if (!fields.stage.empty()) appendMember(out, "stage", fields.stage);
  if (!fields.errorType.empty()) appendMember(out, "errorType", fields.errorType);
  out += "}\n";
  return out;
}

void write(Source source, Level level, std::string_view text, const Fields& fields) {
  send(streamOf(source), entryText(processFormat, source, level, text, fields, currentRequestId,
                                   std::chrono::system_clock::now()));
}

void writeObject(std::string_view object) {
  if (processFormat.json && Level::Info < processFormat.threshold) return;
  std::string line(object);
  line += '\n';
  send(stdout, line);
}

}  // namespace logging
