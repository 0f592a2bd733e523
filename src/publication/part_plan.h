#pragma once

#include <cstddef>
#include <cstdint>

// How a body of a given length goes up: one PutObject, or parts of a multipart upload.
namespace publication {

inline constexpr std::uint64_t kPartSize = 5 * 1024 * 1024;  // S3's smallest part but the last
inline constexpr std::uint64_t kMaxParts = 10000;            // S3's most parts per upload
inline constexpr std::size_t kPartsInFlight = 5;

// A body of at most one part goes up in a single PutObject, an empty one included.
constexpr bool fitsOnePut(std::uint64_t length) { return length <= kPartSize; }

struct PartPlan {
  std::uint64_t partSize = 0;
  std::uint64_t count = 0;
};

struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// 5 MiB parts; a body that would need 10,000 of them or more takes parts of
// floor(length / 10,000) + 1 bytes instead, so it always fits in 10,000 parts.
PartPlan planParts(std::uint64_t length);

// Where part `index` (from 0) lies in the body; the last part holds what is left.
ByteRange partRange(const PartPlan& plan, std::uint64_t index, std::uint64_t length);

}  // namespace publication
