#include "aws/session.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "aws/error_text.h"
#include "aws/shared_config.h"

namespace aws {

Session sess;

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct InfoStackFree {
  void operator()(STACK_OF(X509_INFO) * infos) const {
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
};

// Checks up front that the bundle is a readable PEM file with at least one certificate, so a bad
// setting stops start-up instead of failing every TLS handshake later.
Status checkCaBundle(const std::string& path) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) {
    const int err = errno;
    return std::unexpected(
        wrappedError("LoadCustomCABundleError", "failed to open custom CA bundle PEM file",
                     Error{"ReadError", "open " + path + ": " + std::strerror(err)}));
  }
  std::unique_ptr<STACK_OF(X509_INFO), InfoStackFree> infos(
      PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
  int certificates = 0;
  if (infos) {
    for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
      if (sk_X509_INFO_value(infos.get(), i)->x509 != nullptr) ++certificates;
    }
  }
  if (certificates == 0) {
    return std::unexpected(wrappedError("LoadCustomCABundleError",
                                        "failed to load custom CA bundle PEM file",
                                        Error{"ParseError", "no certificates found in " + path}));
  }
  return {};
}

}  // namespace

Transport processTransport() {
  return Transport{
      [](const net::Request& request) { return net::HttpClient::process().perform(request); },
      [](std::span<const net::Request> requests) {
        return net::HttpClient::process().performAll(requests);
      }};
}

const Endpoint& Session::endpoint(std::string_view service) const {
  return service == "s3" ? s3 : rekognition;
}

Result<Session> makeSession(const Environment& environment) {
  auto shared = loadSharedConfig(environment);
  if (!shared) return std::unexpected(shared.error());

  Session session;
  auto rekognition = resolveEndpoint("rekognition", session.region, environment);
  if (!rekognition) return std::unexpected(rekognition.error());
  auto s3 = resolveEndpoint("s3", session.region, environment);
  if (!s3) return std::unexpected(s3.error());
  session.rekognition = std::move(*rekognition);
  session.s3 = std::move(*s3);

  session.caBundle = environment("AWS_CA_BUNDLE");
  if (session.caBundle.empty()) session.caBundle = shared->caBundle;
  if (!session.caBundle.empty()) {
    if (auto checked = checkCaBundle(session.caBundle); !checked) {
      return std::unexpected(checked.error());
    }
  }

  session.credentials = std::make_shared<CredentialChain>(environment, std::move(shared->keys));
  session.now = [] { return std::chrono::system_clock::now(); };
  session.random = systemRandom;
  session.sleep = [](std::chrono::microseconds pause) { std::this_thread::sleep_for(pause); };
  session.transport = processTransport();
  return session;
}

Result<Session> connectAWS() {
  auto session = makeSession(processEnvironment());
  if (session) net::HttpClient::process().configure(net::Settings{session->caBundle});
  return session;
}

}  // namespace aws
