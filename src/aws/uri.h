#pragma once

#include <string>
#include <string_view>

// Percent-encoding as SigV4 and S3 expect it: only RFC 3986 unreserved characters
// (A-Z a-z 0-9 - . _ ~) stay as they are, every other byte becomes %XX with uppercase hex.
namespace aws::uri {

// Query names and values, and any single path segment.
std::string encode(std::string_view text);

// An S3 object key for the request path: byte by byte, keeping '/' so a key's "directories" stay
// path segments, and never normalised (a key may hold "." and ".." segments or "//").
std::string encodeS3Key(std::string_view key);

// Removes "." and ".." and empty segments from an absolute path, keeping a trailing '/'.
// The result always starts with '/'.
std::string normalizePath(std::string_view path);

}  // namespace aws::uri
