#pragma once

#include <string>
#include <string_view>

namespace lambda::json {

// Appends `text` as a JSON string (RFC 8259 7), quotes included. Besides the mandatory escapes
// it writes '<', '>' and '&' as \u00XX so the text is safe inside HTML, U+2028 and U+2029 as
// escapes because JavaScript treats them as line ends, and every byte that is not part of
// well-formed UTF-8 as \ufffd, so the output is always valid UTF-8.
void appendString(std::string& out, std::string_view text);

std::string quote(std::string_view text);

}  // namespace lambda::json
