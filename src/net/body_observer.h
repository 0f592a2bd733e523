#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace net {

// Sees a response body as it is stored elsewhere, so that work on its bytes is done as they
// arrive rather than in another pass over the stored copy. Told where the body begins, with its
// length when the head gives it (a hint: the bytes given are what counts), then given each piece
// in order. It cannot fail the transfer: whatever it makes is the observer's own affair.
class BodyObserver {
 public:
  virtual ~BodyObserver() = default;

  // A body begins; what was seen of an earlier one is forgotten.
  virtual void begin(std::optional<std::uint64_t> length) = 0;
  virtual void take(std::span<const std::byte> bytes) = 0;
};

}  // namespace net
