#pragma once

#include <string>
#include <string_view>

// Percent-encoding of RFC 3986 2.1, as SigV4, S3 and the Runtime API's paths expect it: only
// unreserved characters (A-Z a-z 0-9 - . _ ~) stay as they are, every other byte becomes %XX
// with upper-case hex.
namespace percent {

// Query names and values, and any single path segment.
std::string encode(std::string_view text);

// A path of segments (an S3 object key): byte by byte, keeping '/' so its "directories" stay
// path segments, and never normalised (a key may hold "." and ".." segments or "//").
std::string encodeKeepingSlashes(std::string_view text);

// Each "%XX" with two hex digits as its byte; any other '%' stays as it is.
std::string decode(std::string_view text);

}  // namespace percent
