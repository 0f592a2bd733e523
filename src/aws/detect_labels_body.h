#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "aws/crypto.h"
#include "net/body_observer.h"

namespace aws::rekognition {

// A DetectLabels request body, {"Image":{"Bytes":"<base64 of the image>"}}, with the SHA-256
// its signature needs, so that the request is signed and sent from memory, every attempt alike.
struct DetectLabelsBody {
  std::string text;
  std::string sha256Hex;  // lowercase hex, of `text`
  std::uint64_t imageBytes = 0;
};

// 19 + 4 * ceil(n / 3) + 3 bytes for an image of n bytes.
std::uint64_t detectLabelsBodySize(std::uint64_t imageBytes);

// Makes the body in one pass as the image's bytes come in, in pieces of any size: each piece is
// encoded and the encoding hashed at once (a group of 3 bytes cut by a piece's end waits for the
// next piece), so that once the last piece is in, only the last group and the closing brackets
// are left to do. A download feeds it as the picture arrives (it is a net::BodyObserver).
//
// It takes an image of at most `maxImageBytes` bytes: one that is longer, by the length a begin
// announces or by the bytes taken, is not going to be sent inline, so what was made for it is let
// go at once and nothing more is done until the next begin. The body is held whole, so that bound
// is its memory (7 MB for the service's 5 MiB).
class DetectLabelsBodyMaker final : public net::BodyObserver {
 public:
  explicit DetectLabelsBodyMaker(std::uint64_t maxImageBytes);
  DetectLabelsBodyMaker(const DetectLabelsBodyMaker&) = delete;
  DetectLabelsBodyMaker& operator=(const DetectLabelsBodyMaker&) = delete;

  void begin(std::optional<std::uint64_t> length) override;
  void take(std::span<const std::byte> bytes) override;

  // The body of the image taken since the last begin, when that image is the one expected: of
  // `imageBytes` bytes, none let go. Nothing otherwise (no begin, an image beyond the bound, a
  // length that differs). The maker holds nothing afterwards, until the next begin.
  std::optional<DetectLabelsBody> finish(std::uint64_t imageBytes);

 private:
  void letGo();
  void encode(std::string_view groups);

  std::uint64_t maxImageBytes_;
  bool making_ = false;
  std::uint64_t taken_ = 0;
  std::array<char, 3> cut_{};  // the start of a group the last piece ended in
  std::size_t cutBytes_ = 0;
  std::string text_;
  std::size_t hashed_ = 0;  // the length of text_ the hash has taken
  crypto::Sha256 hash_;
};

}  // namespace aws::rekognition
