#pragma once

#include <string>
#include <string_view>

#include "aws/endpoint.h"

// Where an S3 request for a bucket and key goes: the bucket in the host name (virtual-hosted
// style) or as the first path segment (path style).
namespace publication {

// A bucket name that can stand as a DNS label in front of the endpoint: 3 to 63 lowercase
// letters, digits, '-' and '.', starting and ending with a letter or digit, no "..", and not
// shaped like an IPv4 address.
bool isDnsCompatibleBucket(std::string_view bucket);

// Path style for a custom endpoint (a local or compatible server need not resolve bucket host
// names), for a bucket that is no DNS label, and for one with a dot, which the wildcard TLS
// certificate "*.s3.<region>.amazonaws.com" would not match.
bool usesPathStyle(const aws::Endpoint& endpoint, std::string_view bucket);

struct RequestTarget {
  std::string hostPrefix;  // "<bucket>." in virtual-hosted style, else ""
  std::string path;        // percent-encoded, as sent and as signed
};

// The target of an object request. The key is encoded byte by byte with '/' kept, so it is
// stored exactly as given ('?', '=', '%', spaces and UTF-8 included).
RequestTarget objectTarget(const aws::Endpoint& endpoint, std::string_view bucket,
                           std::string_view key);

}  // namespace publication
