#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

// The request head the local invoke endpoint accepts, parsed as HTTP/1.1 (RFC 9112) with no
// tolerance for the forms it flags as unsafe (whitespace before a colon, folded lines).
namespace lambda::local {

inline constexpr std::string_view kInvokePath = "/2015-03-31/functions/function/invocations";
inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;
// The Lambda service's limit for a synchronous invocation's payload.
inline constexpr std::size_t kMaxBodyBytes = 6 * 1024 * 1024;

struct RequestHead {
  std::string method;
  std::string target;
  std::vector<net::Header> headers;
};

// What to do with a request: read `bodyLength` bytes and invoke, or answer `status` at once.
struct Verdict {
  int status = 0;  // 0: invoke
  std::size_t bodyLength = 0;
  bool expectContinue = false;
};

// Parses a head that ends with an empty line (CRLF or bare LF line ends, RFC 9112 2.2).
std::optional<RequestHead> parseRequestHead(std::string_view head);

Verdict judge(const RequestHead& head);

std::string_view reasonPhrase(int status);

}  // namespace lambda::local
