#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "aws/credentials.h"
#include "aws/session.h"
#include "net/http_client.h"
#include "support/environment.h"

// A session whose clock, randomness, sleep and transport are scripted, so client tests are exact
// and send nothing. Each request is answered with the next scripted outcome (the last repeats).
namespace testing_aws {

using Clock = std::chrono::system_clock;

struct SentRequest {
  std::string method;
  std::string url;
  std::vector<net::Header> headers;
  std::string body;

  std::string header(std::string_view name) const {
    for (const auto& h : headers) {
      if (h.name.size() == name.size() &&
          std::equal(h.name.begin(), h.name.end(), name.begin(),
                     [](char a, char b) { return (a | 0x20) == (b | 0x20); })) {
        return h.value;
      }
    }
    return "<absent>";
  }
};

inline net::Response answer(long status, std::string body = {},
                            std::vector<net::Header> headers = {}) {
  net::Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

inline Error transportFailure() {
  return Error{ErrorKind::Transient,
               std::string(net::kTransportError),
               "Recv failure: Connection reset by peer",
               {},
               CURLE_RECV_ERROR};
}

struct Script {
  static constexpr std::size_t kReadPiece = 16384;  // libcurl's default upload buffer size
  std::vector<Result<net::Response>> outcomes;
  std::vector<SentRequest> sent;
  std::vector<std::chrono::microseconds> sleeps;
  std::vector<std::size_t> roundSizes;                      // requests per performAll call
  Clock::time_point time = Clock::from_time_t(1440938160);  // 2015-08-30T12:36:00Z
  std::uint64_t random = 0;
  // When set, answers instead of `outcomes` (e.g. by URL, for parallel requests).
  std::function<Result<net::Response>(const SentRequest&)> respond;

  Result<net::Response> next(const net::Request& request) {
    std::string body(request.body);
    if (request.bodySource != nullptr) {
      // Read the way libcurl reads a body: in pieces, from the start, on every attempt.
      body.assign(request.bodySource->size(), '\0');
      for (std::size_t at = 0; at < body.size(); at += kReadPiece) {
        const std::size_t n = std::min(kReadPiece, body.size() - at);
        if (!request.bodySource->read(at, std::span(body.data() + at, n))) {
          body = "<unreadable>";
          break;
        }
      }
    }
    sent.push_back({request.method, request.url, request.headers, std::move(body)});
    if (respond) return respond(sent.back());
    const std::size_t i = std::min(sent.size() - 1, outcomes.size() - 1);
    return outcomes.at(i);
  }
};

// Credentials from the environment unless `variables` says otherwise; every attempt advances the
// clock by one second so re-signing is visible.
inline aws::Session scriptedSession(std::shared_ptr<Script> script,
                                    std::map<std::string, std::string> variables = {
                                        {"AWS_ACCESS_KEY_ID", "AKIDEXAMPLE"},
                                        {"AWS_SECRET_ACCESS_KEY",
                                         "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"}}) {
  aws::Session session;
  session.rekognition = aws::Endpoint{"https", "rekognition.eu-central-1.amazonaws.com", "", false};
  session.s3 = aws::Endpoint{"https", "s3.eu-central-1.amazonaws.com", "", false};
  session.credentials = std::make_shared<aws::CredentialChain>(environmentOf(std::move(variables)),
                                                               aws::ProfileKeys{});
  session.now = [script] {
    const auto t = script->time;
    script->time += std::chrono::seconds(1);
    return t;
  };
  session.random = [script] { return script->random; };
  session.sleep = [script](std::chrono::microseconds pause) { script->sleeps.push_back(pause); };
  session.transport.perform = [script](const net::Request& request) {
    return script->next(request);
  };
  session.transport.performAll = [script](std::span<const net::Request> requests) {
    script->roundSizes.push_back(requests.size());
    std::vector<Result<net::Response>> out;
    for (const auto& r : requests) out.push_back(script->next(r));
    return out;
  };
  return session;
}

}  // namespace testing_aws
