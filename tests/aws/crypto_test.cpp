/*
 * Checks the SHA-256, HMAC-SHA256 and MD5 helpers against fixed digests, with empty input among
 * the cases.
 */
#include "aws/crypto.h"

#include <gtest/gtest.h>

#include "base/hex.h"

namespace {

TEST(Crypto, DigestsAndHmac) {
  EXPECT_EQ(aws::crypto::sha256Hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(aws::crypto::sha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231 test case 2.
  const std::string key = "Jefe";
  // Key and result are raw bytes, not text, hence the cast here and the hex conversion below.
  const auto mac = aws::crypto::hmacSha256(
      std::span(reinterpret_cast<const unsigned char*>(key.data()), key.size()),
      "what do ya want for nothing?");
  EXPECT_EQ(hex::lower(mac.bytes),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // The 16 digest bytes are encoded directly, not their hex form, giving 24 characters.
  EXPECT_EQ(aws::crypto::md5Base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(aws::crypto::md5Base64("hello"), "XUFAKrxLKna5cZ2REBfFkg==");
}

}  // namespace
