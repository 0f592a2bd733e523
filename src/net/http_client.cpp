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

  // May give back a null handle when libcurl cannot create one; the caller has to check.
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

  // One batch of exchanges, run to the end: start each transfer, then step until none is left.
  std::vector<Result<Response>> run(std::span<const Request> requests);

 private:
  struct Run;
  void start(Run& run, std::span<const Request> requests);
  // One round of the poll loop; false once nothing is left to wait for.
  bool step(Run& run);
  void collectFinished(Run& run);
  // Fails the transfers whose connection set-up ran out of time; the nearest deadline left.
  std::optional<Transfer::Clock::time_point> enforceSetUpDeadlines(Run& run,
                                                                   Transfer::Clock::time_point now);
  void wait(std::optional<Transfer::Clock::time_point> nearest, Transfer::Clock::time_point now);
  // Ends transfer `i` with `result`, or with what the transfer makes of libcurl's `code`.
  void complete(Run& run, std::size_t i, std::optional<Result<Response>> result, CURLcode code);
};

HttpClient& HttpClient::process() {
  static HttpClient client;
  return client;
}

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}

HttpClient::~HttpClient() = default;

Settings settingsFrom(const Environment& environment, std::string caBundle) {
  Settings settings;
  settings.caBundle = caBundle.empty() ? systemRoots(environment) : std::move(caBundle);
  settings.proxies = ProxyRules::fromEnvironment(environment);
  return settings;
}

void HttpClient::configure(Settings settings) { impl_->settings = std::move(settings); }

// front() is valid because run returns exactly as many results as it was given requests.
Result<Response> HttpClient::perform(const Request& request) {
  return std::move(impl_->run(std::span(&request, 1)).front());
}

std::vector<Result<Response>> HttpClient::performAll(std::span<const Request> requests) {
  return impl_->run(requests);
}

// The transfers of one run() and their results, by the index of their request.
struct HttpClient::Impl::Run {
  std::vector<std::optional<Result<Response>>> results;
  std::vector<std::unique_ptr<Transfer>> transfers;
  std::size_t active = 0;

  explicit Run(std::size_t count) : results(count), transfers(count) {}
};

std::vector<Result<Response>> HttpClient::Impl::run(std::span<const Request> requests) {
  Run run(requests.size());
  if (!share || !multi) {
    for (auto& r : run.results) {
      r = std::unexpected(lastingTransportError(ErrorKind::LocalIo, "cannot initialise libcurl"));
    }
  } else {
    start(run, requests);
    while (run.active > 0 && step(run)) {
    }
  }
  std::vector<Result<Response>> out;
  out.reserve(run.results.size());
  for (auto& r : run.results) out.push_back(std::move(*r));
  return out;
}

void HttpClient::Impl::start(Run& run, std::span<const Request> requests) {
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EasyHandle easy = takeEasy();
    if (!easy) {
      run.results[i] =
          std::unexpected(lastingTransportError(ErrorKind::LocalIo, "cannot create a transfer"));
      continue;
    }
    auto transfer = std::make_unique<Transfer>(requests[i], std::move(easy));
    if (Status ready = transfer->prepare(settings, share.get()); !ready) {
      run.results[i] = std::unexpected(std::move(ready.error()));
      giveBack(transfer->release());
      continue;
    }
    transfer->started(Transfer::Clock::now());
    if (curl_multi_add_handle(multi.get(), transfer->easy()) != CURLM_OK) {
      run.results[i] = std::unexpected(transportError("cannot start a transfer"));
      giveBack(transfer->release());
      continue;
    }
    run.transfers[i] = std::move(transfer);
    ++run.active;
  }
}

void HttpClient::Impl::complete(Run& run, std::size_t i, std::optional<Result<Response>> result,
                                CURLcode code) {
  Transfer& transfer = *run.transfers[i];
  curl_multi_remove_handle(multi.get(), transfer.easy());
  run.results[i] = result ? std::move(*result) : transfer.finish(code);
  giveBack(transfer.release());
  run.transfers[i].reset();
  --run.active;
}

bool HttpClient::Impl::step(Run& run) {
  int running = 0;
  if (const CURLMcode mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
    for (std::size_t i = 0; i < run.transfers.size(); ++i) {
      if (run.transfers[i]) {
        complete(run, i, std::unexpected(transportError(curl_multi_strerror(mc))), CURLE_OK);
      }
    }
    return false;
  }
  collectFinished(run);
  if (run.active == 0) return false;
  const Transfer::Clock::time_point now = Transfer::Clock::now();
  const std::optional<Transfer::Clock::time_point> nearest = enforceSetUpDeadlines(run, now);
  if (run.active == 0) return false;
  wait(nearest, now);
  return true;
}

void HttpClient::Impl::collectFinished(Run& run) {
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    for (std::size_t i = 0; i < run.transfers.size(); ++i) {
      if (run.transfers[i] && run.transfers[i]->easy() == msg->easy_handle) {
        complete(run, i, std::nullopt, msg->data.result);
        break;
      }
    }
  }
}

std::optional<Transfer::Clock::time_point> HttpClient::Impl::enforceSetUpDeadlines(
    Run& run, Transfer::Clock::time_point now) {
  std::optional<Transfer::Clock::time_point> nearest;
  for (std::size_t i = 0; i < run.transfers.size(); ++i) {
    if (!run.transfers[i]) continue;
    const std::optional<Transfer::Clock::time_point> deadline =
        run.transfers[i]->setUpDeadline(settings, now);
    if (!deadline) continue;
    if (*deadline <= now) {
      complete(run, i, std::unexpected(run.transfers[i]->setUpTimeout(settings)), CURLE_OK);
      continue;
    }
    nearest = nearest ? std::min(*nearest, *deadline) : *deadline;
  }
  return nearest;
}

void HttpClient::Impl::wait(std::optional<Transfer::Clock::time_point> nearest,
                            Transfer::Clock::time_point now) {
  long waitMs = -1;
  curl_multi_timeout(multi.get(), &waitMs);
  if (waitMs < 0 || waitMs > 1000) waitMs = 1000;
  if (nearest) {
    auto untilDeadline = std::chrono::ceil<std::chrono::milliseconds>(*nearest - now).count();
    waitMs = std::min(waitMs, static_cast<long>(untilDeadline));
  }
  if (waitMs > 0) curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(waitMs), nullptr);
}

}  // namespace net
