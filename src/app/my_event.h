#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

// The invocation's event: the picture's URL and the bucket that receives the results.
struct MyEvent {
  std::string Image;
  std::string Bucket;

  // Decodes the invocation payload: a JSON object whose members "Image" and "Bucket" (names
  // matched without regard to ASCII case) are strings or null, or the literal null.
  static Result<MyEvent> fromJson(std::string_view payload);
};

// The event as the handler logs it, "{Image Bucket}", with a password in the URL shown as "***"
// and control bytes escaped (ascii::escapeControlBytes), so the event cannot forge log lines.
std::string describeForLog(const MyEvent& event);
