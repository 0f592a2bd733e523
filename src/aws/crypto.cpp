/*
 * Wraps OpenSSL's one-shot and incremental digest calls, giving results as raw bytes, lowercase
 * hex or Base64. Sha256 carries a hash across calls through an OpenSSL context it owns, started in
 * the constructor, fed by update and closed by finishHex. HMAC results come back in a type whose
 * destructor overwrites the bytes, so each copy clears itself.
 */
#include "aws/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>

#include "base/base64.h"
#include "base/hex.h"

namespace aws::crypto {

SecretDigest::~SecretDigest() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

Digest sha256(std::string_view data) {
  Digest out{};
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr);
  return out;
}

std::string sha256Hex(std::string_view data) { return hex::lower(sha256(data)); }

void Sha256::ContextDeleter::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
}

void Sha256::update(std::string_view data) {
  EVP_DigestUpdate(context_.get(), data.data(), data.size());
}

// Finalizing ends the context's run, so hashing something else takes a new Sha256, as
// DetectLabelsBodyMaker::begin assigns one.
std::string Sha256::finishHex() {
  Digest out{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(context_.get(), out.data(), &size);
  return hex::lower(out);
}

SecretDigest hmacSha256(std::span<const unsigned char> key, std::string_view data) {
  SecretDigest out;
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.bytes.data(), &size);
  return out;
}

std::string md5Base64(std::string_view data) {
  std::array<unsigned char, 16> digest{};
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr);
  return base64::encode(digest);
}

// Covers size() bytes, and the string keeps its length.
void wipe(std::string& secret) { OPENSSL_cleanse(secret.data(), secret.size()); }

}  // namespace aws::crypto
