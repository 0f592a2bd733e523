#include "lambda/local_request.h"

#include <charconv>
#include <optional>

#include "net/ascii.h"

namespace lambda::local {

namespace {

// tchar of RFC 9110 5.6.2.
constexpr bool isTokenChar(char c) {
  if (ascii::isAlpha(c) || ascii::isDigit(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

bool hasControl(std::string_view s) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return true;
  }
  return false;
}

// Splits off the next line, without its CRLF or LF.
std::string_view takeLine(std::string_view& rest) {
  const std::size_t lf = rest.find('\n');
  std::string_view line = rest.substr(0, lf);
  rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::optional<RequestHead> parseRequestHead(std::string_view head) {
  std::string_view rest = head;
  const std::string_view requestLine = takeLine(rest);
  // request-line = method SP request-target SP HTTP-version (RFC 9112 3)
  const std::size_t sp1 = requestLine.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return std::nullopt;
  const std::string_view method = requestLine.substr(0, sp1);
  const std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = requestLine.substr(sp2 + 1);
  if (!isToken(method) || target.empty() || hasControl(target) ||
      target.find(' ') != std::string_view::npos ||
      (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    return std::nullopt;
  }
  RequestHead parsed{std::string(method), std::string(target), {}};
  while (true) {
    if (rest.empty()) return std::nullopt;  // no empty line ends the head
    const std::string_view line = takeLine(rest);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return std::nullopt;
    const std::string_view value = ascii::trimBlanks(line.substr(colon + 1));
    if (hasControl(value)) return std::nullopt;
    parsed.headers.push_back(net::Header{std::string(line.substr(0, colon)), std::string(value)});
  }
  if (!rest.empty()) return std::nullopt;
  return parsed;
}

Verdict judge(const RequestHead& head) {
  const std::string_view target = head.target;
  const std::string_view path = target.substr(0, target.find('?'));
  if (path != kInvokePath) return Verdict{404};
  if (head.method != "POST") return Verdict{405};
  Verdict verdict;
  bool haveLength = false;
  for (const net::Header& h : head.headers) {
    if (ascii::equalsIgnoreCase(h.name, "Transfer-Encoding")) return Verdict{501};
    if (ascii::equalsIgnoreCase(h.name, "Expect")) {
      if (!ascii::equalsIgnoreCase(h.value, "100-continue")) return Verdict{417};
      verdict.expectContinue = true;
    }
    if (!ascii::equalsIgnoreCase(h.name, "Content-Length")) continue;
    std::size_t length = 0;
    const char* end = h.value.data() + h.value.size();
    const auto [stop, ec] = std::from_chars(h.value.data(), end, length);
    if (ec == std::errc::result_out_of_range) return Verdict{413};
    if (h.value.empty() || ec != std::errc() || stop != end) return Verdict{400};
    // Differing lengths are a framing error (RFC 9112 6.3).
    if (haveLength && length != verdict.bodyLength) return Verdict{400};
    haveLength = true;
    verdict.bodyLength = length;
  }
  if (!haveLength) return Verdict{411};
  if (verdict.bodyLength > kMaxBodyBytes) return Verdict{413};
  return verdict;
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 417:
      return "Expectation Failed";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    default:
      return "";
  }
}

}  // namespace lambda::local
