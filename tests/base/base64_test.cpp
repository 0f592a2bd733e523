/*
 * Checks the base64 encoder first against fixed vectors, then against a plain encoder written
 * here, which supplies the expected text for inputs too long to spell out. The same plain encoder
 * gives the lengths that encodedLength must predict.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Reads three bytes as one 24-bit number and cuts it into four 6-bit indexes. "f" is 0x66, so the
// group is 0x660000, the indexes 25 and 32 give "Zg", and the two missing bytes become "==".
std::string referenceBase64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    // Without the cast, a byte from 0x80 on could be sign-extended and spill over the other bits
    // of the group.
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

TEST(Base64, EncodesAsRfc4648Section4) {
  // RFC 4648 section 10.
  const std::pair<std::string_view, std::string_view> vectors[] = {{"", ""},
                                                                   {"f", "Zg=="},
                                                                   {"fo", "Zm8="},
                                                                   {"foo", "Zm9v"},
                                                                   {"foob", "Zm9vYg=="},
                                                                   {"fooba", "Zm9vYmE="},
                                                                   {"foobar", "Zm9vYmFy"}};
  for (const auto& [in, out] : vectors) EXPECT_EQ(base64::encode(in), out);
  // Across the encoder's internal chunks (3 MiB), with every padding length.
  for (std::size_t size : {3u << 20, (3u << 20) + 1, (3u << 20) + 2, (6u << 20) + 5}) {
    std::string data(size, '\0');
    // 131 is odd, so the pattern passes through all 256 byte values before it repeats.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 % 256);
    EXPECT_EQ(base64::encode(data), referenceBase64(data)) << size;
  }
  // Every length up to a few vector blocks, so each tail after whole 24-byte blocks (and the 4
  // bytes a block reads past its end) meets the padding.
  std::string data;
  for (std::size_t size = 0; size <= 200; ++size) {
    EXPECT_EQ(base64::encode(data), referenceBase64(data)) << size;
    // Grows after the check, so the first round encodes the empty string.
    data.push_back(static_cast<char>(size * 97 + 255));
  }
  std::string prefixed = "x";
  base64::append(prefixed, "foob");
  EXPECT_EQ(prefixed, "xZm9vYg==");
  for (std::uint64_t size : {0u, 1u, 2u, 3u, 4u, 3u << 20}) {
    EXPECT_EQ(base64::encodedLength(size), referenceBase64(std::string(size, 'a')).size()) << size;
  }
}

}  // namespace
