/*
 * Decides from an HTTP request's head alone whether the local endpoint invokes the handler or
 * answers with an error status. headLength finds where the head ends in the bytes received so far,
 * parseRequestHead turns exactly that many bytes into a method, a target and a header list, and
 * judge maps those to a Verdict. Body bytes must be cut off before parsing, since parseRequestHead
 * refuses input that goes on after the empty line. No state is kept between calls.
 */
#include "lambda/local_request.h"

#include <optional>

#include "base/ascii.h"
#include "base/decimal.h"
#include "net/host_port.h"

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

// Splits off the next line, without its CRLF or LF.
std::string_view takeLine(std::string_view& rest) {
  // With no LF left, this takes all that remains and leaves `rest` empty, so a caller that needs a
  // terminated line has to look for the LF first, as parseRequestHead's loop does.
  const std::size_t lf = rest.find('\n');
  const std::string_view line = rest.substr(0, lf == std::string_view::npos ? lf : lf + 1);
  rest.remove_prefix(line.size());
  return net::withoutLineEnd(line);
}

// An address in 127.0.0.0/8 written as four decimal parts.
bool isLoopbackAddress(std::string_view host) {
  if (!host.starts_with("127.")) return false;
  host.remove_prefix(4);
  for (int part = 0; part < 3; ++part) {
    const std::size_t dot = host.find('.');
    const std::string_view number = host.substr(0, dot);
    const std::optional<unsigned> value = decimal::parse<unsigned>(number);
    // The length limit refuses a padded part such as "0001" whatever its value.
    if (number.size() > 3 || !value || *value > 255) return false;
    // The first two parts must be followed by a dot and the third must not, so "127.0.1" fails at
    // its second part and "127.0.0.1." at its third.
    if ((part < 2) != (dot != std::string_view::npos)) return false;
    host.remove_prefix(dot == std::string_view::npos ? host.size() : dot + 1);
  }
  return true;
}

}  // namespace

std::optional<std::size_t> headLength(std::string_view received) {
  for (std::size_t lf = received.find('\n'); lf != std::string_view::npos;
       lf = received.find('\n', lf + 1)) {
    const std::string_view after = received.substr(lf + 1);
    // Both results count the empty line's own end: "A\n\n" has its LF at 1 and gives 3,
    // "A\r\n\r\n" has it at 2 and gives 5.
    if (after.starts_with('\n')) return lf + 2;
    if (after.starts_with("\r\n")) return lf + 3;
  }
  return std::nullopt;
}

bool isLoopbackHost(std::string_view host) {
  const std::optional<net::HostPort> split = net::splitHostPort(host);
  if (!split || (split->port && !decimal::isDigits(*split->port))) return false;
  // Only this spelling is accepted in brackets; a longer form of the same IPv6 address is refused.
  if (split->bracketed) return split->host == "::1";
  const std::string lower = ascii::lowered(split->host);
  const std::string_view domain = ".localhost";
  // The size comparison keeps a bare ".localhost" out, while "app.localhost" passes.
  if (lower == "localhost" || (lower.ends_with(domain) && lower.size() > domain.size())) {
    return true;
  }
  return isLoopbackAddress(lower);
}

std::optional<RequestHead> parseRequestHead(std::string_view head) {
  std::string_view rest = head;
  const std::string_view requestLine = takeLine(rest);
  // request-line = method SP request-target SP HTTP-version (RFC 9112 3)
  const std::size_t sp1 = requestLine.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return std::nullopt;
  const std::string_view method = requestLine.substr(0, sp1);
  const std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  // Everything after the second space counts as the version, so an extra space or trailing text
  // fails the exact comparison below.
  const std::string_view version = requestLine.substr(sp2 + 1);
  if (!isToken(method) || target.empty() || !ascii::isFieldText(target) ||
      target.find(' ') != std::string_view::npos ||
      (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    return std::nullopt;
  }
  RequestHead parsed{std::string(method), std::string(target), {}};
  while (true) {
    // Every line, the empty one too, ends with LF ("\r" alone at the end is not a line yet).
    if (rest.find('\n') == std::string_view::npos) return std::nullopt;
    const std::string_view line = takeLine(rest);
    if (line.empty()) break;
    // A name that is not a token covers whitespace before the colon and a folded line.
    const std::optional<net::FieldLine> field = net::splitFieldLine(line);
    if (!field || !isToken(field->name) || !ascii::isFieldText(field->value)) return std::nullopt;
    parsed.headers.push_back(net::Header{std::string(field->name), std::string(field->value)});
  }
  if (!rest.empty()) return std::nullopt;
  return parsed;
}

Verdict judge(const RequestHead& head) {
  const net::Header* host = nullptr;
  for (const net::Header& h : head.headers) {
    if (!ascii::equalsIgnoreCase(h.name, "Host")) continue;
    if (host != nullptr) return Verdict{400};
    host = &h;
  }
  if (host == nullptr) return Verdict{400};
  if (net::findHeader(head.headers, "Origin")) return Verdict{403};
  if (!isLoopbackHost(host->value)) return Verdict{403};
  const std::string_view target = head.target;
  // Without a '?' find gives npos and substr keeps the whole target, so a query is allowed but
  // never compared.
  const std::string_view path = target.substr(0, target.find('?'));
  if (path != kInvokePath) return Verdict{404};
  if (head.method != "POST") return Verdict{405};
  Verdict verdict;
  bool haveLength = false;
  // Headers are taken in the order sent, so when several are unacceptable the first one decides
  // the status.
  for (const net::Header& h : head.headers) {
    // The body is measured by Content-Length alone, so a transfer coding is refused even beside a
    // valid length.
    if (ascii::equalsIgnoreCase(h.name, "Transfer-Encoding")) return Verdict{501};
    if (ascii::equalsIgnoreCase(h.name, "Expect")) {
      if (!ascii::equalsIgnoreCase(h.value, "100-continue")) return Verdict{417};
      verdict.expectContinue = true;
    }
    if (!ascii::equalsIgnoreCase(h.name, "Content-Length")) continue;
    // Checking digits first separates a malformed value (400) from a number too large for size_t
    // (413).
    if (!decimal::isDigits(h.value)) return Verdict{400};
    const std::optional<std::size_t> parsed = decimal::parse<std::size_t>(h.value);
    if (!parsed) return Verdict{413};  // more digits than any length this side can hold
    const std::size_t length = *parsed;
    // Differing lengths are a framing error (RFC 9112 6.3).
    if (haveLength && length != verdict.bodyLength) return Verdict{400};
    haveLength = true;
    verdict.bodyLength = length;
  }
  if (!haveLength) return Verdict{411};
  // The limit is inclusive: 6291456 bytes pass and one more gives 413.
  if (verdict.bodyLength > kMaxBodyBytes) return Verdict{413};
  return verdict;
}

}  // namespace lambda::local
