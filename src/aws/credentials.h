#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/environment.h"
#include "base/error.h"

namespace aws {

// Static AWS credentials. The secret and the token are wiped when the value goes away.
struct Credentials {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;  // empty for long-term keys

  Credentials() = default;
  Credentials(std::string id, std::string secret, std::string token);
  Credentials(const Credentials& other) = default;
  Credentials(Credentials&& other) noexcept = default;
  Credentials& operator=(const Credentials& other);
  Credentials& operator=(Credentials&& other) noexcept;
  ~Credentials();
};

// Static keys of the chosen profile from the shared credentials file and the shared config file,
// read at start-up. The credentials file wins when both hold keys for the profile.
struct ProfileKeys {
  std::optional<Credentials> fromCredentialsFile;
  std::optional<Credentials> fromConfigFile;
  std::string profile;
};

// Looks the credentials up the first time they are needed and keeps them: the environment
// (AWS_ACCESS_KEY_ID or AWS_ACCESS_KEY, AWS_SECRET_ACCESS_KEY or AWS_SECRET_KEY,
// AWS_SESSION_TOKEN), then the profile's static keys.
class CredentialChain {
 public:
  CredentialChain(Environment environment, ProfileKeys profileKeys);

  Result<Credentials> get();

 private:
  Environment environment_;
  ProfileKeys profileKeys_;
  std::optional<Credentials> cached_;
};

inline constexpr std::string_view kNoCredentials = "NoCredentialProviders";

}  // namespace aws
