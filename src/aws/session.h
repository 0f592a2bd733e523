#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "aws/credentials.h"
#include "aws/endpoint.h"
#include "aws/retry.h"
#include "base/environment.h"
#include "base/error.h"
#include "net/http_client.h"

namespace aws {

inline constexpr std::string_view kRegion = "eu-central-1";

// How requests reach the network; the process-wide net::HttpClient unless a test says otherwise.
struct Transport {
  std::function<Result<net::Response>(const net::Request&)> perform;
  std::function<std::vector<Result<net::Response>>(std::span<const net::Request>)> performAll;
};

Transport processTransport();

// The process-wide AWS client session: region, endpoints, credentials (looked up when first
// needed, then kept), and what varies between a test and production: the clock, the randomness
// behind retry jitter, the sleep between attempts and the transport. Made by makeSession or
// connectAWS. A default-constructed one has no credential chain, clock or transport, so a client
// made from it must not send (it would dereference the missing chain); it only holds the place
// a made session is assigned to.
struct Session {
  std::string region{kRegion};
  Endpoint rekognition;
  Endpoint s3;
  std::string caBundle;  // "" means the system's roots
  RetryPolicy retry;
  std::shared_ptr<CredentialChain> credentials;

  // The invocation's X-Ray trace header, which the runtime client puts in _X_AMZN_TRACE_ID
  // before each invocation; "" when there is none.
  std::function<std::string()> traceId;
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<std::uint64_t()> random;
  std::function<void(std::chrono::microseconds)> sleep;
  Transport transport;

  const Endpoint& endpoint(std::string_view service) const;  // "s3" or "rekognition"
};

// Builds a session from `environment` without touching the HTTP client: the region is fixed,
// endpoints come from AWS_ENDPOINT_URL_<SERVICE> / AWS_ENDPOINT_URL, the CA bundle from
// AWS_CA_BUNDLE or the profile's ca_bundle. Fails when a shared file or the CA bundle cannot be
// read or parsed, or an endpoint URL is malformed. Missing credentials are not an error here.
Result<Session> makeSession(const Environment& environment);

// The session from `environment`, the process's environment as start-up reads it; also sets the
// process-wide HTTP client's proxies and CA bundle from it (the session's, else the system's
// roots), so the download verifies peers the same way as the AWS requests.
Result<Session> connectAWS(const Environment& environment);

// Assigned once at start-up, read-only afterwards.
extern Session sess;

}  // namespace aws
