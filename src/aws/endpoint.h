#pragma once

#include <string>
#include <string_view>

#include "base/environment.h"
#include "base/error.h"

namespace aws {

struct Endpoint {
  std::string scheme;    // "https" or "http"
  std::string host;      // authority as sent in the Host header: name or address, and port if given
  std::string basePath;  // path prefix of a custom endpoint, "" or "/prefix" (no trailing '/')
  bool custom = false;   // set from the environment; S3 then addresses buckets path-style

  // scheme://[hostPrefix]host basePath path
  std::string url(std::string_view path, std::string_view hostPrefix = {}) const;
};

// "https://<service>.<region>.amazonaws.com", unless AWS_ENDPOINT_URL_<SERVICE> (service id in
// upper case, e.g. AWS_ENDPOINT_URL_S3) or else AWS_ENDPOINT_URL names another endpoint.
Result<Endpoint> resolveEndpoint(std::string_view service, std::string_view region,
                                 const Environment& environment);

// An "http://" or "https://" URL with a host and optionally a port and a path; no query, no
// fragment, no user information.
Result<Endpoint> parseEndpoint(std::string_view url);

}  // namespace aws
