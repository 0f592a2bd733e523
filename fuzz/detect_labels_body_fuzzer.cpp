// libFuzzer target: the DetectLabels body made piece by piece, as a download's bytes arrive (its
// base64 through the vector encoder where the machine has one), against the body encoded by
// OpenSSL and hashed from the whole image at once. The first byte seeds the
// piece sizes (so cuts fall anywhere in the 3-byte groups), the second picks whether the length
// is announced and where the bound lies (at, below or above the image's length); the rest is the
// image.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "aws/crypto.h"
#include "aws/detect_labels_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::uint32_t state = data[0] + 1u;
  const std::uint8_t mode = data[1];
  const std::string_view image(reinterpret_cast<const char*>(data + 2), size - 2);

  const std::uint64_t bound = mode & 2        ? image.size() + (mode & 4 ? 0 : 1)
                              : image.empty() ? 0
                                              : image.size() - 1;
  const std::optional<std::uint64_t> announced =
      mode & 1 ? std::optional<std::uint64_t>(image.size()) : std::nullopt;
  aws::rekognition::DetectLabelsBodyMaker maker(bound);
  maker.begin(announced);
  for (std::string_view rest = image; !rest.empty();) {
    state = state * 1103515245u + 12345u;
    const std::size_t piece = std::min<std::size_t>(1 + (state >> 16) % 70, rest.size());
    maker.take(std::as_bytes(std::span(rest.data(), piece)));
    rest.remove_prefix(piece);
  }
  const auto body = maker.finish(image.size());
  if (body.has_value() != (image.size() <= bound)) __builtin_trap();
  if (!body) return 0;
  std::string encoded((image.size() + 2) / 3 * 4 + 1, '\0');
  encoded.resize(static_cast<std::size_t>(EVP_EncodeBlock(
      reinterpret_cast<unsigned char*>(encoded.data()),
      reinterpret_cast<const unsigned char*>(image.data()), static_cast<int>(image.size()))));
  const std::string expected = R"({"Image":{"Bytes":")" + encoded + R"("}})";
  if (body->text != expected || body->imageBytes != image.size() ||
      body->sha256Hex != aws::crypto::sha256Hex(expected) ||
      aws::rekognition::detectLabelsBodySize(image.size()) != expected.size()) {
    __builtin_trap();
  }
  return 0;
}
