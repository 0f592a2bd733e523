#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

// Length of the well-formed UTF-8 sequence that starts at `text[at]` (RFC 3629 4: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 when that byte does not start one.
std::size_t sequenceLength(std::string_view text, std::size_t at);

bool isValid(std::string_view text);

// `text` with each byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string replaceInvalid(std::string_view text);

}  // namespace utf8
