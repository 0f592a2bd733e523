#pragma once

#include <string_view>

namespace lambda {

// Writes one line of the runtime client to standard error behind the local date and time,
// "YYYY/MM/DD HH:MM:SS ", adding a line end when `text` has none.
void logLine(std::string_view text);

}  // namespace lambda
