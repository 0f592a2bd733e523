// libFuzzer target: a log entry of any text, request id and stage, in both formats. A JSON entry
// is one line holding one object whose members read back as what was written (the text with
// each byte outside UTF-8 replaced); a plain line holds the text as given.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/log.h"
#include "base/utf8.h"

namespace {

// The input's next part, up to a NUL or its end.
std::string_view part(std::string_view& rest) {
  const std::size_t end = rest.find('\0');
  const std::string_view taken = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto source = static_cast<logging::Source>(data[0] % 3);
  const auto level = static_cast<logging::Level>((data[0] / 3) % 6);
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view text = part(rest);
  const std::string_view requestId = part(rest);
  const logging::Fields fields{.stage = part(rest), .errorType = rest};
  const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(size * 7919));

  const std::string plain =
      logging::entryText(logging::Format{}, source, level, text, fields, requestId, now);
  if (plain.find(text) == std::string::npos || !plain.ends_with('\n')) std::abort();

  const logging::Format json{.json = true, .threshold = logging::Level::Trace};
  const std::string entry = logging::entryText(json, source, level, text, fields, requestId, now);
  if (!entry.ends_with('\n') || entry.find('\n') != entry.size() - 1) std::abort();
  const nlohmann::json read = nlohmann::json::parse(entry, nullptr, false);
  if (!read.is_object()) std::abort();
  std::string_view message = text;
  if (source == logging::Source::Runtime && message.ends_with('\n')) message.remove_suffix(1);
  const auto same = [&](const char* member, std::string_view written) {
    if (written.empty()) return !read.contains(member);
    return read.contains(member) && read[member] == utf8::replaceInvalid(written);
  };
  if (read["message"] != utf8::replaceInvalid(message) || !same("requestId", requestId) ||
      !same("stage", fields.stage) || !same("errorType", fields.errorType)) {
    std::abort();
  }
  return 0;
}
