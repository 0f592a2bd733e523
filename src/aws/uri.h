#pragma once

#include <string>
#include <string_view>

// Request paths as SigV4 signs them (the percent-encoding is base/percent_encoding.h's).
namespace aws::uri {

// Removes "." and ".." and empty segments from an absolute path, keeping a trailing '/'.
// The result always starts with '/'.
std::string normalizePath(std::string_view path);

}  // namespace aws::uri
