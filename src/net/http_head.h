#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The heads of HTTP/1.1 messages (RFC 9112): field lines and status lines read one way for the
// responses the clients take in through libcurl's header callback (ResponseHeadReader, used by
// the shared HTTP client and the runtime client) and for the requests the local endpoint takes
// (lambda/local_request.h).
//
// Both read a line as ending with LF, a CR before it belonging to the line end (RFC 9112 2.2);
// both split a field line at its first colon and take the value without the optional whitespace
// around it (RFC 9110 5.5, RFC 9112 5); names compare without regard to ASCII case (RFC 9110
// 5.1), and a lookup finds the first field of its name.
//
// Where they differ, a response is read leniently (a peer the client chose, its lines already
// framed by libcurl) and a request strictly (whoever connects to the endpoint):
//  - start line: a response's status line gives the status code, and a 1xx head is dropped at
//    its end (RFC 9110 15.2); the endpoint reads its request line (RFC 9112 3) itself.
//  - framing: libcurl splits a response into lines; the endpoint finds its head's end itself
//    (lambda::local::headLength), by the line rule above, and refuses a head over its bound.
//  - whitespace before the colon: removed from a response's field name, as RFC 9112 5.1 asks of
//    a proxy; a request with it is refused (400, RFC 9112 5.1).
//  - obs-fold: a response's folded line continues the field above with one SP (RFC 9112 5.2),
//    and a whitespace-led line right after the status line is dropped (RFC 9112 2.2; libcurl
//    7.88 fails such a response before), as is a fold of nothing but blanks, which does not end
//    the head; a request with any of them is refused.
//  - other malformed lines: a response's line without a colon is skipped and its values are
//    kept as received; a request with a line without a colon, a name that is not a token or a
//    control byte in a value is refused.
//  - duplicates: a response keeps every field in order; the endpoint refuses a second Host and
//    Content-Lengths that differ (RFC 9112 3.2, 6.3).
//  - trailers: field lines after a response's final head (a chunked body's trailer section,
//    RFC 9112 7.1.2) are not part of the head and are dropped.
namespace net {

struct Header {
  std::string name;
  std::string value;
};

// The value of the first field named `name`, compared without regard to ASCII case.
std::optional<std::string_view> findHeader(std::span<const Header> headers, std::string_view name);

// The head of a response: the status line and the headers as received.
struct ResponseHead {
  long status = 0;
  std::vector<Header> headers;

  std::optional<std::string_view> header(std::string_view name) const {
    return findHeader(headers, name);
  }
};

// `line` without its LF and the CR before it, if there is one.
std::string_view withoutLineEnd(std::string_view line);

struct FieldLine {
  std::string_view name;   // as written, whitespace before the colon included
  std::string_view value;  // without the optional whitespace around it
};

// A field line without its line end, split at its first colon; nothing without a colon.
std::optional<FieldLine> splitFieldLine(std::string_view line);

// The status code of a status line without its line end: "HTTP/", the version, blanks, then
// three digits that no digit follows (RFC 9112 4: one SP each side). As lenient as libcurl
// 7.88, which hands over only status lines it accepts ("HTTP/1.1  200 OK" and
// "HTTP/1.1 200OK" among them) and whose status code this must agree with.
std::optional<long> parseStatusLine(std::string_view line);

// libcurl bounds one response header line at CURL_MAX_HTTP_HEADER (100 KiB) and fails a longer
// one with nothing but "Out of memory"; both clients say what happened instead, in these words.
inline constexpr std::string_view kOverlongHeaderLine =
    "response header line longer than 102400 bytes";

// A response head from the lines libcurl's header callback hands over, one at a time with their
// line ends: the final head, after any 1xx heads.
class ResponseHeadReader {
 public:
  // Takes one line; true when it is the empty line that ends the final head, which happens once.
  bool take(std::string_view line);

  bool done() const { return done_; }

  // The final head once done(); before that, what has come of the head being read (status 0
  // until a status line arrived, or when it was not one).
  ResponseHead& head() { return head_; }

 private:
  ResponseHead head_;
  bool done_ = false;
};

}  // namespace net
