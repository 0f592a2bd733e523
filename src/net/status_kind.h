#pragma once

#include "base/error.h"

namespace net {

// What an answer that is not a success says about asking again: a server error may pass
// (RFC 9110 15.6) but 501 Not Implemented, which the server will give again; 429 Too Many
// Requests asks the client to slow down (RFC 6585 4); any other status is the peer's answer
// and would be again.
ErrorKind statusKind(long status);

// A 2xx answer: the request was received, understood and accepted (RFC 9110 15.3).
constexpr bool isSuccess(long status) { return status >= 200 && status < 300; }

}  // namespace net
