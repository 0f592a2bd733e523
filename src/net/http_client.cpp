#include "net/http_client.h"

#include <sys/resource.h>

#include <algorithm>
#include <optional>

#include "net/curl_handles.h"
#include "net/proxy_rules.h"
#include "net/system_roots.h"
#include "net/transfer.h"

namespace net {
namespace {

// Connections kept in the shared cache, idle or busy; the uploads' parallel parts share it.
constexpr long kMaxCachedConnections = 100;

// The cache's bound under the process's limit on open descriptors: a quarter of them at
// most, so that connections to many servers in turn never take those that the picture's files,
// the connections in use and the runtime interface need (at 32, 8 are kept).
long cachedConnectionBound() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return kMaxCachedConnections;
  return std::clamp(static_cast<long>(limit.rlim_cur / 4), 1L, kMaxCachedConnections);
}

}  // namespace

struct HttpClient::Impl {
  // Declared so that easy handles go before the multi handle, and both before the share.
  ShareHandle share;
  MultiHandle multi;
  std::vector<EasyHandle> idle;
  Settings settings;
  std::optional<ProxyRules> proxies;  // read at the first request, then kept
  bool rootsChosen = false;           // an empty CA bundle resolved to the system's roots

  Impl() : share(curl_share_init()), multi(curl_multi_init()) {
    if (share) {
      curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    if (multi) curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, cachedConnectionBound());
  }

  ~Impl() {
    // Handles that used the share must be gone before it, and the multi's cached
    // connections closed while the share still exists.
    idle.clear();
    multi.reset();
  }

  EasyHandle takeEasy() {
    if (idle.empty()) return EasyHandle(curl_easy_init());
    EasyHandle easy = std::move(idle.back());
    idle.pop_back();
    return easy;
  }

  // Reset at once: the options point into the finished transfer.
  void giveBack(EasyHandle easy) {
    if (!easy) return;
    curl_easy_reset(easy.get());
    idle.push_back(std::move(easy));
  }

  std::vector<Result<Response>> run(std::span<const Request> requests);
};

HttpClient& HttpClient::process() {
  static HttpClient client;
  return client;
}

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}

HttpClient::~HttpClient() = default;

void HttpClient::configure(Settings settings) {
  impl_->settings = std::move(settings);
  impl_->rootsChosen = false;
}

Result<Response> HttpClient::perform(const Request& request) {
  return std::move(impl_->run(std::span(&request, 1)).front());
}

std::vector<Result<Response>> HttpClient::performAll(std::span<const Request> requests) {
  return impl_->run(requests);
}

std::vector<Result<Response>> HttpClient::Impl::run(std::span<const Request> requests) {
  using Clock = Transfer::Clock;
  std::vector<std::optional<Result<Response>>> results(requests.size());
  if (!share || !multi) {
    for (auto& r : results) r = std::unexpected(transportError("cannot initialise libcurl"));
  }
  if (!proxies) proxies = ProxyRules::fromProcessEnvironment();
  if (!rootsChosen) {
    if (settings.caBundle.empty()) settings.caBundle = systemRoots();
    rootsChosen = true;
  }

  std::vector<std::unique_ptr<Transfer>> transfers(requests.size());
  std::size_t active = 0;
  for (std::size_t i = 0; i < requests.size() && share && multi; ++i) {
    EasyHandle easy = takeEasy();
    if (!easy) {
      results[i] = std::unexpected(transportError("cannot create a transfer"));
      continue;
    }
    auto transfer = std::make_unique<Transfer>(requests[i], std::move(easy));
    if (Status ready = transfer->prepare(settings, *proxies, share.get()); !ready) {
      results[i] = std::unexpected(std::move(ready.error()));
      giveBack(transfer->release());
      continue;
    }
    transfer->started(Clock::now());
    if (curl_multi_add_handle(multi.get(), transfer->easy()) != CURLM_OK) {
      results[i] = std::unexpected(transportError("cannot start a transfer"));
      giveBack(transfer->release());
      continue;
    }
    transfers[i] = std::move(transfer);
    ++active;
  }

  auto indexOf = [&](CURL* easy) -> std::size_t {
    for (std::size_t i = 0; i < transfers.size(); ++i) {
      if (transfers[i] && transfers[i]->easy() == easy) return i;
    }
    return transfers.size();
  };
  auto complete = [&](std::size_t i, std::optional<Result<Response>> result, CURLcode code) {
    curl_multi_remove_handle(multi.get(), transfers[i]->easy());
    results[i] = result ? std::move(*result) : transfers[i]->finish(code);
    giveBack(transfers[i]->release());
    transfers[i].reset();
    --active;
  };

  while (active > 0) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      for (std::size_t i = 0; i < transfers.size(); ++i) {
        if (transfers[i])
          complete(i, std::unexpected(transportError(curl_multi_strerror(mc))), CURLE_OK);
      }
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      std::size_t i = indexOf(msg->easy_handle);
      if (i < transfers.size()) complete(i, std::nullopt, msg->data.result);
    }
    if (active == 0) break;

    Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> nearest;
    for (std::size_t i = 0; i < transfers.size(); ++i) {
      if (!transfers[i]) continue;
      std::optional<Clock::time_point> deadline = transfers[i]->setUpDeadline(settings, now);
      if (!deadline) continue;
      if (*deadline <= now) {
        complete(i, std::unexpected(transfers[i]->setUpTimeout(settings)), CURLE_OK);
        continue;
      }
      nearest = nearest ? std::min(*nearest, *deadline) : *deadline;
    }
    if (active == 0) break;

    long waitMs = -1;
    curl_multi_timeout(multi.get(), &waitMs);
    if (waitMs < 0 || waitMs > 1000) waitMs = 1000;
    if (nearest) {
      auto untilDeadline = std::chrono::ceil<std::chrono::milliseconds>(*nearest - now).count();
      waitMs = std::min(waitMs, static_cast<long>(untilDeadline));
    }
    if (waitMs > 0) curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(waitMs), nullptr);
  }

  std::vector<Result<Response>> out;
  out.reserve(results.size());
  for (auto& r : results) out.push_back(std::move(*r));
  return out;
}

}  // namespace net
