// libFuzzer target: the runtime client's parsers of the per-invocation headers (deadline,
// client context, cognito identity), the local endpoint's request heads and the response head
// reader both HTTP clients use. The first byte chooses the parser; the rest is the header's
// value, what a client sent (head and body) or what a server answered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lambda/invocation_headers.h"
#include "lambda/local_request.h"
#include "net/http_head.h"

namespace {

// The deadline's grammar, written plainly: an optional sign, then one or more digits.
bool looksLikeInteger(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void checkDeadline(std::string_view value) {
  const Result<std::int64_t> deadline = lambda::parseDeadline(value);
  if (deadline && !looksLikeInteger(value)) std::abort();
  if (!deadline && looksLikeInteger(value) && value.size() < 18) std::abort();
  if (deadline) {
    // Equal in value: the text without its sign and leading zeros is the number's digits.
    std::string_view digits = value;
    const bool negative = digits.starts_with('-');
    if (negative || digits.starts_with('+')) digits.remove_prefix(1);
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    std::string expected = (negative && digits != "0" ? "-" : "") + std::string(digits);
    if (std::to_string(*deadline) != expected) std::abort();
  }
}

// Feeds `received` to a response head reader line by line, as libcurl's header callback would.
net::ResponseHeadReader readResponse(std::string_view received) {
  net::ResponseHeadReader reader;
  int ends = 0;
  while (!received.empty()) {
    const std::size_t lf = received.find('\n');
    const std::string_view line = received.substr(0, lf == std::string_view::npos ? lf : lf + 1);
    received.remove_prefix(line.size());
    ends += reader.take(line) ? 1 : 0;
  }
  if (ends != (reader.done() ? 1 : 0)) std::abort();
  return reader;
}

bool hasOuterBlank(std::string_view s) {
  return !s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.back() == ' ' || s.back() == '\t');
}

// A response head: fields come out without line ends and outer blanks, each found again by its
// name, and the final head is never an interim one.
void checkResponseHead(std::string_view received) {
  net::ResponseHeadReader reader = readResponse(received);
  const net::ResponseHead& head = reader.head();
  if (head.status < 0 || head.status > 999) std::abort();
  if (reader.done() && head.status >= 100 && head.status < 200) std::abort();
  for (const net::Header& h : head.headers) {
    if (h.name.find('\n') != std::string::npos || h.value.find('\n') != std::string::npos) {
      std::abort();
    }
    if (hasOuterBlank(h.name) || hasOuterBlank(h.value) || !head.header(h.name)) std::abort();
  }
}

// Where the two readers agree: the field lines of a request head the endpoint accepts read the
// same behind a status line.
void checkHeadsAgree(std::string_view received, const lambda::local::RequestHead& request) {
  const std::string response =
      "HTTP/1.1 200 OK\r\n" + std::string(received.substr(received.find('\n') + 1));
  net::ResponseHeadReader reader = readResponse(response);
  const std::vector<net::Header>& headers = reader.head().headers;
  if (!reader.done() || headers.size() != request.headers.size()) std::abort();
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (headers[i].name != request.headers[i].name ||
        headers[i].value != request.headers[i].value) {
      std::abort();
    }
  }
}

// A local endpoint head as it comes in: the head ends where headLength says, and a head the
// parser reads whole ends exactly there, so reading and parsing follow one rule.
void checkHead(std::string_view received) {
  if (lambda::local::parseRequestHead(received) &&
      lambda::local::headLength(received) != received.size()) {
    std::abort();
  }
  const auto length = lambda::local::headLength(received);
  if (!length) return;
  if (const auto head = lambda::local::parseRequestHead(received.substr(0, *length))) {
    checkHeadsAgree(received.substr(0, *length), *head);
    const lambda::local::Verdict verdict = lambda::local::judge(*head);
    if (verdict.status == 0 && verdict.bodyLength > lambda::local::kMaxBodyBytes) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view value(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      checkDeadline(value);
      break;
    case 1:
      (void)lambda::parseClientContext(value);
      break;
    case 2:
      (void)lambda::parseCognitoIdentity(value);
      break;
    case 3:
      checkHead(value);
      break;
    default:
      checkResponseHead(value);
  }
  return 0;
}
