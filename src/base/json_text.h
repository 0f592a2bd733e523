#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace json_text {

// Appends `text` as a JSON string (RFC 8259 7), quotes included. Besides the mandatory escapes
// it writes '<', '>' and '&' as \u00XX so the text is safe inside HTML, U+2028 and U+2029 as
// escapes because JavaScript treats them as line ends, and every byte that is not part of
// well-formed UTF-8 as \ufffd, so the output is always valid UTF-8.
void appendString(std::string& out, std::string_view text);

std::string quote(std::string_view text);

// The bytes appendString writes for `text`, quotes not counted.
std::size_t encodedSize(std::string_view text);

// The longest start of a text that ends on a character boundary (after a well-formed UTF-8
// sequence or a byte that is not part of one) and that appendString writes in at most a given
// number of bytes, quotes not counted.
struct QuotedPrefix {
  std::size_t length = 0;       // bytes of the text
  std::size_t encodedSize = 0;  // bytes written for them
};
QuotedPrefix quotedPrefix(std::string_view text, std::size_t budget);

}  // namespace json_text
