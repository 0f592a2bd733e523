/*
 * Splits a body length into parts and byte ranges by integer arithmetic alone.
 */
#include "publication/part_plan.h"

#include <algorithm>

namespace publication {

PartPlan planParts(std::uint64_t length) {
  PartPlan plan;
  // At 52,428,800,000 bytes, exactly 10,000 times 5 MiB, the part size becomes 5,242,881 and the
  // count stays 10,000.
  plan.partSize = length / kPartSize >= kMaxParts ? length / kMaxParts + 1 : kPartSize;
  plan.count = length / plan.partSize + (length % plan.partSize != 0 ? 1 : 0);
  return plan;
}

ByteRange partRange(const PartPlan& plan, std::uint64_t index, std::uint64_t length) {
  const std::uint64_t offset = std::min(index * plan.partSize, length);
  return ByteRange{offset, std::min(plan.partSize, length - offset)};
}

}  // namespace publication
