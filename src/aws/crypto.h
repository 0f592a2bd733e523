#pragma once

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// Digests over OpenSSL, for request signing and payload checksums.
namespace aws::crypto {

using Digest = std::array<unsigned char, 32>;

// Holds key material and wipes it when it goes away (signing keys, derived HMAC keys).
class SecretDigest {
 public:
  SecretDigest() = default;
  SecretDigest(const SecretDigest& other) = default;
  SecretDigest& operator=(const SecretDigest& other) = default;
  ~SecretDigest();

  Digest bytes{};
};

Digest sha256(std::string_view data);
std::string sha256Hex(std::string_view data);

// SHA-256 over data given in pieces, for bodies read as they are hashed.
class Sha256 {
 public:
  Sha256();

  void update(std::string_view data);
  // The digest of everything given so far, in lowercase hex; the hasher is spent after it.
  std::string finishHex();

 private:
  struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const;
  };
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context_;
};

// HMAC-SHA256 (RFC 2104) with `key` over `data`.
SecretDigest hmacSha256(std::span<const unsigned char> key, std::string_view data);

// Base64 of the MD5 digest, the form of the Content-MD5 header (RFC 1864).
std::string md5Base64(std::string_view data);

// Overwrites the bytes in a way the compiler may not drop.
void wipe(std::string& secret);

}  // namespace aws::crypto
