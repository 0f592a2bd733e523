#pragma once

#include <string>
#include <string_view>

namespace net {

// The standard reason phrase of a status code ("Not Found"); "" for a code with none.
std::string_view reasonPhrase(long status);

// A response's status as a text: the code and its reason phrase ("404 Not Found"),
// taken from the table rather than from the response (HTTP/2 carries none, and a server's
// own phrase is free text, RFC 9112 4). The phrases are those of RFC 9110 15 and, for codes
// other RFCs define, of IANA's HTTP Status Code Registry. A code with no registered phrase
// (unassigned, or "(Unused)" like 306 and 418) gives the code alone.
std::string statusText(long status);

}  // namespace net
