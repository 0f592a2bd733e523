#include "aws/session.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "aws/error_text.h"
#include "aws/shared_config.h"
#include "base/file_errors.h"

namespace aws {

Session sess;

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

// Whether the PEM stream holds a certificate that parses. Stops at the first one: a system
// bundle holds some 150 certificates, and parsing them all would add tens of milliseconds to
// every cold start (TLS loads the bundle itself when it first needs it). Damaged blocks before
// it are passed over.
bool holdsCertificate(BIO* bio) {
  while (true) {
    const long before = BIO_tell(bio);
    std::unique_ptr<X509, X509Free> certificate(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    if (certificate) {
      ERR_clear_error();
      return true;
    }
    const bool noMoreBlocks = ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE;
    ERR_clear_error();
    if (noMoreBlocks || BIO_tell(bio) <= before) return false;
  }
}

// Checks up front that the bundle is a readable PEM file with at least one certificate, so a bad
// setting stops start-up instead of failing every TLS handshake later.
Status checkCaBundle(const std::string& path) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) {
    const int err = errno;
    return std::unexpected(
        wrappedError("LoadCustomCABundleError", "failed to open custom CA bundle PEM file",
                     FileErrors{"ReadError"}.failure("open", path, err).error()));
  }
  if (!holdsCertificate(bio.get())) {
    return std::unexpected(
        wrappedError("LoadCustomCABundleError", "failed to load custom CA bundle PEM file",
                     Error{ErrorKind::BadInput, "ParseError", "no certificates found in " + path}));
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
  session.traceId = [environment] { return environment("_X_AMZN_TRACE_ID"); };
  session.now = [] { return std::chrono::system_clock::now(); };
  session.random = systemRandom;
  session.sleep = [](std::chrono::microseconds pause) { std::this_thread::sleep_for(pause); };
  session.transport = processTransport();
  return session;
}

Result<Session> connectAWS(const Environment& environment) {
  auto session = makeSession(environment);
  if (session) {
    net::HttpClient::process().configure(net::settingsFrom(environment, session->caBundle));
  }
  return session;
}

}  // namespace aws
