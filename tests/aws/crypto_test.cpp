#include "aws/crypto.h"

#include <gtest/gtest.h>

namespace {

std::string referenceBase64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    std::uint32_t group = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) group |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) group |= static_cast<unsigned char>(in[i + 2]);
    out.push_back(kAlphabet[group >> 18 & 63]);
    out.push_back(kAlphabet[group >> 12 & 63]);
    out.push_back(i + 1 < in.size() ? kAlphabet[group >> 6 & 63] : '=');
    out.push_back(i + 2 < in.size() ? kAlphabet[group & 63] : '=');
  }
  return out;
}

TEST(Crypto, Base64) {
  // RFC 4648 section 10.
  const std::pair<std::string_view, std::string_view> vectors[] = {{"", ""},
                                                                   {"f", "Zg=="},
                                                                   {"fo", "Zm8="},
                                                                   {"foo", "Zm9v"},
                                                                   {"foob", "Zm9vYg=="},
                                                                   {"fooba", "Zm9vYmE="},
                                                                   {"foobar", "Zm9vYmFy"}};
  for (const auto& [in, out] : vectors) EXPECT_EQ(aws::crypto::base64(in), out);
  // Across the encoder's internal chunks (3 MiB), with every padding length.
  for (std::size_t size : {3u << 20, (3u << 20) + 1, (3u << 20) + 2, (6u << 20) + 5}) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 % 256);
    EXPECT_EQ(aws::crypto::base64(data), referenceBase64(data)) << size;
  }
  std::string prefixed = "x";
  aws::crypto::appendBase64(prefixed, "foob");
  EXPECT_EQ(prefixed, "xZm9vYg==");
}

TEST(Crypto, DigestsAndHmac) {
  EXPECT_EQ(aws::crypto::sha256Hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(aws::crypto::sha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231 test case 2.
  const std::string key = "Jefe";
  const auto mac = aws::crypto::hmacSha256(
      std::span(reinterpret_cast<const unsigned char*>(key.data()), key.size()),
      "what do ya want for nothing?");
  EXPECT_EQ(aws::crypto::hex(mac.bytes),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(aws::crypto::md5Base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(aws::crypto::md5Base64("hello"), "XUFAKrxLKna5cZ2REBfFkg==");
}

}  // namespace
