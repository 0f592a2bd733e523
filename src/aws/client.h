#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aws/endpoint.h"
#include "aws/error_text.h"
#include "aws/retry.h"
#include "aws/session.h"
#include "aws/sigv4.h"
#include "aws/uri.h"
#include "base/error.h"
#include "net/http_client.h"

// Signed requests to an AWS service over the process-wide HTTP client, with retries.
namespace aws {

using sigv4::QueryParam;

// Payload hash for a body that is not hashed (S3 over TLS accepts it).
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

struct ServiceRequest {
  std::string method = "GET";
  std::string path = "/";            // relative to the endpoint, already percent-encoded
                                     // (percent::encodeKeepingSlashes for an S3 key)
  std::vector<QueryParam> query;     // not encoded; an empty value gives "name="
  std::vector<net::Header> headers;  // all signed, but those a proxy may rewrite (see
                                     // sigv4::isSignedHeader); Host is added by the client
  std::string_view body;             // the caller keeps it alive until send/sendAll returns
  const net::BodySource* bodySource = nullptr;  // read as it is hashed and sent, instead of
                                                // `body`; kept alive as `body` is
  std::string payloadHash;  // lowercase hex SHA-256 of the body, or kUnsignedPayload;
                            // "" makes the client compute it
  std::string hostPrefix;   // put before the endpoint's host, e.g. "bucket." for S3's
                            // virtual-hosted style; "" for path style
};

// "image-pipeline/<version> cpp/23", then " " and the product token when one is given.
std::string userAgent(std::string_view productToken = {});

// A client for one service, made from a session for one call and dropped after it. It passes the
// session's trace id as of its making on as X-Amzn-Trace-Id (unsigned: X-Ray may rewrite it),
// so a traced caller sees the calls; a value that is not header text is left out.
// For "s3" the path is signed exactly as sent and every request carries X-Amz-Content-Sha256;
// other services sign the normalised, once more encoded path (SigV4's rule for all but S3).
//
// Outcomes: any answer from the service comes back as the net::Response, whatever its status,
// once the retries are spent; the caller decodes an error answer (see serviceError). An Error
// comes back only when nothing was answered: missing credentials (type "NoCredentialProviders")
// a transport failure after the last attempt (type "RequestError", text
// "RequestError: send request failed\ncaused by: <cause>", of the cause's kind and with its
// libcurl code), or a body source that failed to be read for its hash (the source's error). Only
// transient and throttled failures are retried (isRetryable).
class Client {
 public:
  // `service` is the signing name and endpoint key: "s3" or "rekognition". `errorCode` reads the
  // service's error code from an error answer, so throttling codes can be retried.
  Client(const Session& session, std::string service, ErrorCodeReader errorCode,
         std::string productToken = {});

  const Endpoint& endpoint() const;

  // One request: up to session.retry.maxAttempts attempts, each signed afresh.
  Result<net::Response> send(const ServiceRequest& request) const;

  // All requests at once over the shared connections; the retryable ones are sent again in rounds
  // with backoff between rounds. Results in the order of `requests`. Callers bound the number
  // in flight by the size of the span they pass.
  std::vector<Result<net::Response>> sendAll(std::span<const ServiceRequest> requests) const;

 private:
  net::Request prepare(const ServiceRequest& request, std::string_view payloadHash,
                       const Credentials& credentials) const;
  Result<net::Response> finish(Result<net::Response> outcome) const;

  const Session& session_;
  std::string service_;
  ErrorCodeReader errorCode_;
  std::string userAgent_;
  std::string traceId_;
};

}  // namespace aws
