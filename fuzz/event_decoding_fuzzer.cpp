// libFuzzer target: decoding an invocation payload into MyEvent, and writing the decoded texts
// back as JSON strings, which must read back as the same texts; the names derived from the
// image URL show no more of it than the log line does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/base_name.h"
#include "app/my_event.h"
#include "base/ascii.h"
#include "base/json_text.h"
#include "base/utf8.h"
#include "net/url_text.h"

namespace {

void checkRoundTrip(const std::string& text) {
  // Decoded texts are well-formed UTF-8, so writing loses nothing.
  if (!utf8::isValid(text)) std::abort();
  const std::string json = json_text::quote(text);
  const nlohmann::json back = nlohmann::json::parse(json, nullptr, false);
  if (!back.is_string() || back.get<std::string>() != text) std::abort();
}

// A byte below 0x20 or 0x7F, or in UTF-8 a C1 control (U+0080 to U+009F), U+2028 or U+2029:
// what a log reader may take for the end of a line.
bool breaksLogLines(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto at = [&](std::size_t n) {
      return i + n < text.size() ? static_cast<unsigned char>(text[i + n]) : 0u;
    };
    if (ascii::isControl(text[i])) return true;
    if (at(0) == 0xc2 && at(1) >= 0x80 && at(1) <= 0x9f) return true;
    if (at(0) == 0xe2 && at(1) == 0x80 && (at(2) == 0xa8 || at(2) == 0xa9)) return true;
  }
  return false;
}

void checkDerivedNames(const std::string& image) {
  // The base name masks the password wherever the log line's form of the URL does.
  if (baseName(image) != baseName(net::redactPassword(image))) std::abort();
  // Escaped text holds nothing that could end a log line, and escaping changes only texts that
  // do.
  const std::string escaped = ascii::escapeControlBytes(image);
  if (breaksLogLines(escaped) || (escaped != image) != breaksLogLines(image)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  const Result<MyEvent> event = MyEvent::fromJson(payload);
  if (event) {
    checkRoundTrip(event->Image);
    checkRoundTrip(event->Bucket);
    checkDerivedNames(event->Image);
  } else if (event.error().type.empty() || event.error().message.empty()) {
    std::abort();
  }
  // Any bytes at all write as JSON that reads back as a string.
  const nlohmann::json written = nlohmann::json::parse(json_text::quote(payload), nullptr, false);
  if (!written.is_string()) std::abort();
  return 0;
}
