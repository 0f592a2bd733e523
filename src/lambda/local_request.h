#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_head.h"

// The request head the local invoke endpoint accepts, parsed as HTTP/1.1 (RFC 9112) with no
// tolerance for the forms it flags as unsafe (whitespace before a colon, folded lines). Its
// field lines are read as a response's are, but strictly; net/http_head.h says where the two
// differ.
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

// The length of the head at the start of `received`, up to and including the first empty line,
// or nothing while no empty line has arrived. Lines end with LF, a CR before it belonging to the
// line end (RFC 9112 2.2), so the head ends at the first LF followed by LF or by CR LF; the
// same rule parseRequestHead reads lines by.
std::optional<std::size_t> headLength(std::string_view received);

// Parses a head that ends with an empty line (CRLF or bare LF line ends, RFC 9112 2.2).
std::optional<RequestHead> parseRequestHead(std::string_view head);

// Judges a head in this order: exactly one Host (else 400, RFC 9112 3.2); then, refused with
// 403, any Origin header (a web page's request: a page the developer visits may POST to
// 127.0.0.1 without a preflight) and a Host that is not a loopback name or address (a name
// rebound in DNS to 127.0.0.1 reaches the endpoint with its own name); then the path, the
// method and the body's framing.
Verdict judge(const RequestHead& head);

// A Host value naming this machine's loopback: "localhost" or a name under ".localhost"
// (RFC 6761 6.3), an address in 127.0.0.0/8 in dotted decimal, or "[::1]", each with an optional
// ":port"; letters in any case.
bool isLoopbackHost(std::string_view host);

}  // namespace lambda::local
