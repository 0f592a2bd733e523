#include "lambda/error_document.h"

#include "lambda/json_writer.h"

namespace lambda {

namespace {

std::string documentHead(std::string_view message, std::string_view type) {
  std::string out = "{\"errorMessage\":";
  json::appendString(out, message);
  out += ",\"errorType\":";
  json::appendString(out, type);
  return out;
}

}  // namespace

std::string errorDocument(std::string_view message, std::string_view type) {
  return documentHead(message, type) + "}";
}

std::string errorDocument(std::string_view message, std::string_view type,
                          std::span<const StackFrame> stackTrace) {
  std::string out = documentHead(message, type);
  out += ",\"stackTrace\":[";
  for (std::size_t i = 0; i < stackTrace.size(); ++i) {
    const StackFrame& frame = stackTrace[i];
    if (i > 0) out += ',';
    out += "{\"path\":";
    json::appendString(out, frame.path);
    out += ",\"line\":";
    out += std::to_string(frame.line);
    out += ",\"label\":";
    json::appendString(out, frame.label);
    out += '}';
  }
  out += "]}";
  return out;
}

std::string_view errorType(const Error& error) {
  return error.kind.empty() ? std::string_view("Error") : std::string_view(error.kind);
}

}  // namespace lambda
