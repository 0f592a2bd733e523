#include "aws/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <climits>

namespace aws::crypto {

SecretDigest::~SecretDigest() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

Digest sha256(std::string_view data) {
  Digest out{};
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr);
  return out;
}

std::string sha256Hex(std::string_view data) { return hex(sha256(data)); }

void Sha256::ContextDeleter::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
}

void Sha256::update(std::string_view data) {
  EVP_DigestUpdate(context_.get(), data.data(), data.size());
}

std::string Sha256::finishHex() {
  Digest out{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(context_.get(), out.data(), &size);
  return hex(out);
}

SecretDigest hmacSha256(std::span<const unsigned char> key, std::string_view data) {
  SecretDigest out;
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.bytes.data(), &size);
  return out;
}

std::string hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

namespace {

void appendBase64(std::string& out, std::span<const unsigned char> bytes) {
  // EVP_EncodeBlock takes an int length; encode in whole 3-byte groups so chunks join cleanly.
  constexpr std::size_t kChunk = 3 * (std::size_t{1} << 20);
  const std::size_t start = out.size();
  // The room is written over by the encoder, so it is not zeroed first (a picture's encoding
  // is megabytes); the extra byte takes the NUL EVP_EncodeBlock puts after its output.
  out.resize_and_overwrite(start + (bytes.size() + 2) / 3 * 4 + 1, [&](char* data, std::size_t) {
    std::size_t written = start;
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
      const std::size_t n = std::min(kChunk, bytes.size() - at);
      written +=
          static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(data + written),
                                                   bytes.data() + at, static_cast<int>(n)));
    }
    return written;
  });
}

std::span<const unsigned char> bytesOf(std::string_view text) {
  return std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace

void appendBase64(std::string& out, std::string_view bytes) { appendBase64(out, bytesOf(bytes)); }

std::string base64(std::span<const unsigned char> bytes) {
  std::string out;
  appendBase64(out, bytes);
  return out;
}

std::string base64(std::string_view bytes) { return base64(bytesOf(bytes)); }

std::string md5Base64(std::string_view data) {
  std::array<unsigned char, 16> digest{};
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr);
  return base64(digest);
}

void wipe(std::string& secret) { OPENSSL_cleanse(secret.data(), secret.size()); }

}  // namespace aws::crypto
