// libFuzzer target: decoding an invocation payload into MyEvent, and writing the decoded texts
// back as JSON strings, which must read back as the same texts; the names derived from the
// image URL show no more of it than the log line does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/ascii.h"
#include "base_name.h"
#include "lambda/json_writer.h"
#include "lambda/utf8.h"
#include "my_event.h"
#include "net/url_text.h"

namespace {

void checkRoundTrip(const std::string& text) {
  // Decoded texts are well-formed UTF-8, so writing loses nothing.
  if (!lambda::utf8::isValid(text)) std::abort();
  const std::string json = lambda::json::quote(text);
  const nlohmann::json back = nlohmann::json::parse(json, nullptr, false);
  if (!back.is_string() || back.get<std::string>() != text) std::abort();
}

void checkDerivedNames(const std::string& image) {
  // The base name masks the password wherever the log line's form of the URL does.
  if (baseName(image) != baseName(net::redactPassword(image))) std::abort();
  // Escaped text holds no control character, and escaping changes only texts that do.
  const std::string escaped = ascii::escapeControlBytes(image);
  if (ascii::hasControlBytes(escaped) || (escaped != image) != ascii::hasControlBytes(image)) {
    std::abort();
  }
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
  const nlohmann::json written =
      nlohmann::json::parse(lambda::json::quote(payload), nullptr, false);
  if (!written.is_string()) std::abort();
  return 0;
}
