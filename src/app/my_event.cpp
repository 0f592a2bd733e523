/*
 * Decodes an invocation's JSON payload into the event the handler takes, and renders that event as
 * one log line.
 */
#include "app/my_event.h"

#include "base/ascii.h"
#include "lambda/json_record.h"
#include "net/url_text.h"

Result<MyEvent> MyEvent::fromJson(std::string_view payload) {
  MyEvent event;
  const lambda::json::Field fields[] = {
      {.name = "Image", .text = &event.Image},
      {.name = "Bucket", .text = &event.Bucket},
  };
  if (Status decoded = lambda::json::decodeRecord(payload, "MyEvent", fields); !decoded) {
    return std::unexpected(std::move(decoded.error()));
  }
  return event;
}

std::string describeForLog(const MyEvent& event) {
  // Appended piece by piece: GCC 12 misreads a chain of string additions here (-Wrestrict).
  std::string line = "{";
  // The password is redacted before the escaping, so the redaction sees the URL as it came, not
  // with its control bytes rewritten.
  line += ascii::escapeControlBytes(net::redactPassword(event.Image));
  line += ' ';
  line += ascii::escapeControlBytes(event.Bucket);
  line += '}';
  return line;
}
