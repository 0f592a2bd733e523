// libFuzzer target: the runtime client's parsers of the per-invocation headers (deadline,
// client context, cognito identity) and of the local endpoint's request heads. The first byte
// chooses the parser; the rest is the header's value or what a client sent (head and body).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lambda/invocation_headers.h"
#include "lambda/local_request.h"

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
    const lambda::local::Verdict verdict = lambda::local::judge(*head);
    if (verdict.status == 0 && verdict.bodyLength > lambda::local::kMaxBodyBytes) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view value(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: checkDeadline(value); break;
    case 1: (void)lambda::parseClientContext(value); break;
    case 2: (void)lambda::parseCognitoIdentity(value); break;
    default:
      checkHead(value);
  }
  return 0;
}
