/*
 * Signs requests to one AWS service, sends them and repeats the ones that fail in a retryable way.
 * Both send paths fetch the credentials and hash the payloads once, then build each attempt
 * through prepare and hand the last outcome to finish. The single path loops over one request,
 * while the batch path works in rounds over the indices still pending. The session is held by
 * reference and read on every call, so it must outlive the client.
 */
#include "aws/client.h"

#include <algorithm>
#include <utility>

#include "aws/crypto.h"
#include "base/ascii.h"
#include "base/percent_encoding.h"

namespace aws {

std::string userAgent(std::string_view productToken) {
  std::string out = "image-pipeline/" PIPELINE_VERSION " cpp/23";
  if (!productToken.empty()) out.append(" ").append(productToken);
  return out;
}

Client::Client(const Session& session, std::string service, ErrorCodeReader errorCode,
               std::string productToken)
    : session_(session),
      service_(std::move(service)),
      errorCode_(std::move(errorCode)),
      userAgent_(userAgent(productToken)) {
  // The trace id hook may be unset, so it is tested before the call. Its value is read once here,
  // so every attempt by this client carries the same id.
  if (session.traceId) traceId_ = session.traceId();
  if (!ascii::isFieldText(traceId_)) traceId_.clear();
}

const Endpoint& Client::endpoint() const { return session_.endpoint(service_); }

namespace {

// Hashed once per request, not per attempt: a picture's body is megabytes. A body source is
// hashed through a fixed buffer, so its size does not matter.
Result<std::string> payloadHashOf(const ServiceRequest& request) {
  // A hash the caller supplies, kUnsignedPayload included, is used as it stands and not compared
  // with the body.
  if (!request.payloadHash.empty()) return request.payloadHash;
  if (request.bodySource == nullptr) return crypto::sha256Hex(request.body);
  crypto::Sha256 hash;
  std::string buffer(std::size_t{64} << 10, '\0');
  const std::uint64_t size = request.bodySource->size();
  // A source of 150000 bytes is read in pieces of 65536, 65536 and 18928. An empty source skips
  // the loop and gets the digest of no bytes.
  for (std::uint64_t offset = 0; offset < size;) {
    const auto length =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset));
    if (Status read = request.bodySource->read(offset, std::span(buffer.data(), length)); !read) {
      return std::unexpected(std::move(read.error()));
    }
    hash.update(std::string_view(buffer.data(), length));
    offset += length;
  }
  return hash.finishHex();
}

}  // namespace

net::Request Client::prepare(const ServiceRequest& request, std::string_view payloadHash,
                             const Credentials& credentials) const {
  const bool s3 = service_ == "s3";
  const Endpoint& target = endpoint();
  const std::string path = request.path.empty() ? std::string("/") : request.path;

  net::Request out;
  out.method = request.method;
  out.body = request.body;
  out.bodySource = request.bodySource;
  out.headers.reserve(request.headers.size() + 7);
  out.headers.push_back({"Host", request.hostPrefix + target.host});
  for (const net::Header& h : request.headers) out.headers.push_back(h);
  if (s3) out.headers.push_back({"X-Amz-Content-Sha256", std::string(payloadHash)});
  // Signs the headers gathered so far, which is why Host goes in earlier, with the same prefix as
  // the URL. User-Agent and the trace id are appended afterwards and stay outside the signature.
  sigv4::sign(out.headers, request.method, target.basePath + path, request.query, payloadHash,
              s3 ? sigv4::PathRule::AsSent : sigv4::PathRule::NormalizeAndEncode, credentials,
              session_.region, service_, session_.now());
  out.headers.push_back({"User-Agent", userAgent_});
  if (!traceId_.empty()) out.headers.push_back({"X-Amzn-Trace-Id", traceId_});

  std::string query;
  // The parameters a=1 and b with an empty value give "?a=1&b=". With no parameters the query
  // stays empty, without a "?".
  for (const QueryParam& p : request.query) {
    query.append(query.empty() ? "?" : "&");
    query.append(percent::encode(p.name)).append("=").append(percent::encode(p.value));
  }
  out.url = target.url(path + query, request.hostPrefix);
  return out;
}

Result<net::Response> Client::finish(Result<net::Response> outcome) const {
  if (outcome) return outcome;
  return std::unexpected(wrappedError(net::kRequestError, "send request failed", outcome.error()));
}

Result<net::Response> Client::send(const ServiceRequest& request) const {
  auto credentials = session_.credentials->get();
  if (!credentials) return std::unexpected(credentials.error());
  const auto payloadHash = payloadHashOf(request);
  if (!payloadHash) return std::unexpected(payloadHash.error());
  Result<net::Response> outcome;
  for (int attempt = 1;; ++attempt) {
    outcome = session_.transport.perform(prepare(request, *payloadHash, *credentials));
    // The attempt count is tested before any sleep, so the last failure returns without a delay.
    // With maxAttempts 3 there are at most two sleeps, and a limit below 1 still sends once.
    if (attempt >= session_.retry.maxAttempts || !isRetryable(outcome, errorCode_)) break;
    session_.sleep(backoffDelay(session_.retry, attempt, session_.random()));
  }
  return finish(std::move(outcome));
}

std::vector<Result<net::Response>> Client::sendAll(std::span<const ServiceRequest> requests) const {
  std::vector<Result<net::Response>> outcomes(requests.size());
  auto credentials = session_.credentials->get();
  if (!credentials) {
    for (auto& outcome : outcomes) outcome = std::unexpected(credentials.error());
    return outcomes;
  }
  std::vector<std::string> payloadHashes;
  payloadHashes.reserve(requests.size());
  for (const ServiceRequest& request : requests) {
    // One body that cannot be hashed fails the whole batch with its error, before anything is
    // sent.
    auto hash = payloadHashOf(request);
    if (!hash) {
      for (auto& outcome : outcomes) outcome = std::unexpected(hash.error());
      return outcomes;
    }
    payloadHashes.push_back(std::move(*hash));
  }
  // Holds indices into requests, so a round that resends only some of them can still store each
  // outcome in the caller's order.
  std::vector<std::size_t> pending(requests.size());
  for (std::size_t i = 0; i < pending.size(); ++i) pending[i] = i;
  for (int round = 1; !pending.empty(); ++round) {
    // One delay serves the whole round. The number passed is that of the round that just failed,
    // counted as send counts its attempts.
    if (round > 1) session_.sleep(backoffDelay(session_.retry, round - 1, session_.random()));
    std::vector<net::Request> prepared;
    prepared.reserve(pending.size());
    for (std::size_t i : pending) {
      prepared.push_back(prepare(requests[i], payloadHashes[i], *credentials));
    }
    std::vector<Result<net::Response>> results = session_.transport.performAll(prepared);
    std::vector<std::size_t> again;
    for (std::size_t k = 0; k < pending.size(); ++k) {
      // Results match the prepared requests by position: with pending {0, 2}, results[1] goes to
      // outcomes[2]. A later round overwrites the outcome of the earlier one.
      outcomes[pending[k]] = std::move(results[k]);
      // In the last permitted round nothing is queued again, so pending becomes empty and the loop
      // ends.
      if (round < session_.retry.maxAttempts && isRetryable(outcomes[pending[k]], errorCode_)) {
        again.push_back(pending[k]);
      }
    }
    pending = std::move(again);
  }
  for (auto& outcome : outcomes) outcome = finish(std::move(outcome));
  return outcomes;
}

}  // namespace aws
