/*
 * Reads response heads line by line. ResponseHeadReader::take strips the line end, then tests for
 * an empty line, a status line, a fold and a field, in that order; the order matters because a
 * folded line may contain a colon and would otherwise become a field of its own. The splitting
 * helpers return views into the caller's text, and take copies what it keeps.
 */
#include "net/http_head.h"

#include "base/ascii.h"

namespace net {

std::optional<std::string_view> findHeader(std::span<const Header> headers, std::string_view name) {
  for (const Header& h : headers) {
    if (ascii::equalsIgnoreCase(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::string_view withoutLineEnd(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::optional<FieldLine> splitFieldLine(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return FieldLine{line.substr(0, colon), ascii::trimBlanks(line.substr(colon + 1))};
}

std::optional<long> parseStatusLine(std::string_view line) {
  if (!line.starts_with("HTTP/")) return std::nullopt;
  std::size_t at = 5;
  while (at < line.size() && !ascii::isBlank(line[at])) ++at;
  if (at == 5 || at == line.size()) return std::nullopt;  // no version, or nothing after it
  while (at < line.size() && ascii::isBlank(line[at])) ++at;
  // substr may yield fewer than three characters, so the size is tested before the digits:
  // "HTTP/1.1 20" fails there, and "HTTP/1.1 2000" fails on the fourth digit.
  const std::string_view code = line.substr(at, 3);
  if (code.size() != 3 || !ascii::isDigit(code[0]) || !ascii::isDigit(code[1]) ||
      !ascii::isDigit(code[2]) || (line.size() > at + 3 && ascii::isDigit(line[at + 3]))) {
    return std::nullopt;
  }
  return (code[0] - '0') * 100L + (code[1] - '0') * 10L + (code[2] - '0');
}

bool ResponseHeadReader::take(std::string_view received) {
  if (done_) return false;  // trailers after the body
  const std::string_view line = withoutLineEnd(received);
  if (line.empty()) {
    // After "100 Continue" the empty line only resets the head, so a following "200 OK" starts
    // afresh and its empty line returns true. Status 0 counts as final here.
    if (head_.status >= 100 && head_.status < 200) {
      head_ = ResponseHead{};
      return false;
    }
    done_ = true;
    return true;
  }
  if (line.starts_with("HTTP/")) {
    head_ = ResponseHead{.status = parseStatusLine(line).value_or(0), .headers = {}};
    return false;
  }
  if (ascii::isBlank(line.front())) {
    const std::string_view continued = ascii::trimBlanks(line);
    if (!head_.headers.empty() && !continued.empty()) {
      std::string& value = head_.headers.back().value;
      if (!value.empty()) value += ' ';
      value += continued;
    }
    return false;
  }
  if (const std::optional<FieldLine> field = splitFieldLine(line)) {
    head_.headers.push_back(
        Header{std::string(ascii::trimBlanks(field->name)), std::string(field->value)});
  }
  return false;
}

}  // namespace net
