#include "lambda/error_document.h"

#include "base/json_text.h"

namespace lambda {

namespace {

// `text` whole when its encoding fits in `room` bytes, else cut at a character boundary so
// that its start and the marker fit.
std::string cutToFit(std::string_view text, std::size_t room) {
  if (json_text::encodedSize(text) <= room) return std::string(text);
  const std::size_t markerSize = json_text::encodedSize(kCutMarker);
  const std::size_t budget = room > markerSize ? room - markerSize : 0;
  std::string out(text.substr(0, json_text::quotedPrefix(text, budget).length));
  out += kCutMarker;
  return out;
}

std::string document(std::string_view message, std::string_view type,
                     std::span<const StackFrame> stackTrace, bool withStack) {
  std::string out = "{\"errorMessage\":";
  json_text::appendString(out, message);
  out += ",\"errorType\":";
  json_text::appendString(out, type);
  if (withStack) {
    out += ",\"stackTrace\":[";
    for (std::size_t i = 0; i < stackTrace.size(); ++i) {
      const StackFrame& frame = stackTrace[i];
      if (i > 0) out += ',';
      out += "{\"path\":";
      json_text::appendString(out, frame.path);
      out += ",\"line\":";
      out += std::to_string(frame.line);
      out += ",\"label\":";
      json_text::appendString(out, frame.label);
      out += '}';
    }
    out += ']';
  }
  out += '}';
  return out;
}

std::string boundedDocument(std::string_view message, std::string_view type,
                            std::span<const StackFrame> stackTrace, bool withStack) {
  std::string out = document(message, type, stackTrace, withStack);
  if (out.size() <= kMaxErrorDocumentBytes) return out;
  // What the texts may take: the limit less the document's frame (the stack is at most
  // kMaxStackFrames frames of the program's own names). A type, normally a short name, keeps
  // at most half of it, the message the rest.
  const std::size_t frame =
      out.size() - json_text::encodedSize(message) - json_text::encodedSize(type);
  const std::size_t room = kMaxErrorDocumentBytes > frame ? kMaxErrorDocumentBytes - frame : 0;
  const std::string cutType = cutToFit(type, room / 2);
  const std::string cutMessage = cutToFit(message, room - json_text::encodedSize(cutType));
  return document(cutMessage, cutType, stackTrace, withStack);
}

}  // namespace

std::string errorDocument(std::string_view message, std::string_view type) {
  return boundedDocument(message, type, {}, false);
}

std::string errorDocument(std::string_view message, std::string_view type,
                          std::span<const StackFrame> stackTrace) {
  return boundedDocument(message, type, stackTrace, true);
}

std::string_view errorType(const Error& error) {
  return error.type.empty() ? std::string_view("Error") : std::string_view(error.type);
}

}  // namespace lambda
