/*
 * Holds AWS keys and looks them up. The lookup tries the environment, then the profile's keys from
 * the credentials file, then those from the config file, and caches the first it finds. A failed
 * lookup is not cached, so the next call searches again. Secrets and session tokens are wiped
 * before they are overwritten or destroyed.
 */
#include "aws/credentials.h"

#include <utility>

#include "aws/crypto.h"
#include "aws/error_text.h"

namespace aws {

Credentials::Credentials(std::string id, std::string secret, std::string token)
    : accessKeyId(std::move(id)),
      secretAccessKey(std::move(secret)),
      sessionToken(std::move(token)) {}

// Copies into a temporary and moves from it, so a copy that throws leaves the current keys
// untouched.
Credentials& Credentials::operator=(const Credentials& other) {
  if (this != &other) *this = Credentials(other);
  return *this;
}

Credentials& Credentials::operator=(Credentials&& other) noexcept {
  // The wipe comes before the moves, since a string's move assignment may release its old buffer
  // with the secret still in it.
  crypto::wipe(secretAccessKey);
  crypto::wipe(sessionToken);
  accessKeyId = std::move(other.accessKeyId);
  secretAccessKey = std::move(other.secretAccessKey);
  sessionToken = std::move(other.sessionToken);
  return *this;
}

Credentials::~Credentials() {
  crypto::wipe(secretAccessKey);
  crypto::wipe(sessionToken);
}

CredentialChain::CredentialChain(Environment environment, ProfileKeys profileKeys)
    : environment_(std::move(environment)), profileKeys_(std::move(profileKeys)) {}

Result<Credentials> CredentialChain::get() {
  if (cached_) return *cached_;
  Credentials fromEnvironment(firstSet(environment_, "AWS_ACCESS_KEY_ID", "AWS_ACCESS_KEY"),
                              firstSet(environment_, "AWS_SECRET_ACCESS_KEY", "AWS_SECRET_KEY"),
                              environment_("AWS_SESSION_TOKEN"));
  // Half a pair is passed over: an id without a secret falls through to the profile keys. The
  // session token is optional.
  if (!fromEnvironment.accessKeyId.empty() && !fromEnvironment.secretAccessKey.empty()) {
    cached_ = std::move(fromEnvironment);
  } else if (profileKeys_.fromCredentialsFile) {
    cached_ = *profileKeys_.fromCredentialsFile;
  } else if (profileKeys_.fromConfigFile) {
    cached_ = *profileKeys_.fromConfigFile;
  } else {
    // When both variables are missing, only the id is reported.
    const std::string_view environmentCause =
        fromEnvironment.accessKeyId.empty()
            ? "EnvAccessKeyNotFound: AWS_ACCESS_KEY_ID or AWS_ACCESS_KEY not found in environment"
            : "EnvSecretNotFound: AWS_SECRET_ACCESS_KEY or AWS_SECRET_KEY not found in environment";
    const Error causes = MessageBuilder{}
                             .own(environmentCause)
                             .own("\nSharedCredsLoad: no static keys for profile \"")
                             .outside(profileKeys_.profile)
                             .own("\" in the shared credentials or config file")
                             .error(ErrorKind::BadInput, "");
    return std::unexpected(wrappedError(kNoCredentials, "no valid providers in chain", causes));
  }
  return *cached_;
}

}  // namespace aws
