/*
 * Pins the arithmetic that splits an object's bytes into upload parts. A body of at most 5 MiB
 * fits one put; a larger one is cut by planParts, whose plan partRange turns into offsets and
 * lengths. A table checks part size, count and tail at the lengths where the choice changes, and a
 * walk over one plan checks that its ranges join up.
 */
#include "publication/part_plan.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace publication {
namespace {

constexpr std::uint64_t kMiB5 = 5'242'880;

TEST(PartPlan, OnePutUpToExactlyOnePart) {
  EXPECT_TRUE(fitsOnePut(0));
  EXPECT_TRUE(fitsOnePut(1));
  EXPECT_TRUE(fitsOnePut(kMiB5));
  EXPECT_FALSE(fitsOnePut(kMiB5 + 1));
}

struct PlanCase {
  std::uint64_t length;
  std::uint64_t partSize;
  std::uint64_t count;
  std::uint64_t lastPartLength;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of PlanCase;
// without it a failing case is shown as raw bytes.
void PrintTo(const PlanCase& c, std::ostream* os) {
  *os << c.length << " bytes: " << c.count << " parts of " << c.partSize << ", the last "
      << c.lastPartLength;
}

// gtest wants unique names made of letters, digits and underscores, so no two cases may share a
// length.
std::string lengthName(const ::testing::TestParamInfo<PlanCase>& info) {
  return std::to_string(info.param.length) + "_bytes";
}

class PartPlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PartPlanTable, SizesCountAndLastPart) {
  const PlanCase c = GetParam();
  const PartPlan plan = planParts(c.length);
  EXPECT_EQ(plan.partSize, c.partSize);
  EXPECT_EQ(plan.count, c.count);
  EXPECT_LE(plan.count, kMaxParts);
  // Part indexes start at 0: for 12 MiB the last is 2, at offset 10,485,760 with 2,097,152 bytes.
  const ByteRange last = partRange(plan, plan.count - 1, c.length);
  EXPECT_EQ(last.length, c.lastPartLength);
  EXPECT_EQ(last.offset + last.length, c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, PartPlanTable,
    ::testing::Values(
        PlanCase{kMiB5 + 1, kMiB5, 2, 1},                 // one byte past a single put
        PlanCase{2 * kMiB5, kMiB5, 2, kMiB5},             // whole parts, no short tail
        PlanCase{12 * 1024 * 1024, kMiB5, 3, 2'097'152},  // 12 MiB
        // Just under 10,000 whole parts: still 5 MiB parts, 10,000 of them.
        PlanCase{9'999 * kMiB5 + 1, kMiB5, 10'000, 1},
        PlanCase{10'000 * kMiB5 - 1, kMiB5, 10'000, kMiB5 - 1},
        // floor(length / 5 MiB) reaches 10,000: parts grow to floor(length / 10,000) + 1.
        PlanCase{10'000 * kMiB5, kMiB5 + 1, 10'000, kMiB5 - 9'999},
        PlanCase{10'000 * kMiB5 + 12'345, 5'242'882, 10'000, 5'242'882 - 7'655},
        // 5 TiB, S3's largest object.
        PlanCase{5ULL << 40, 549'755'814, 10'000, 549'755'814 - 1'120}),
    lengthName);

TEST(PartPlan, RangesTileTheBodyWithoutGapOrOverlap) {
  // Three whole parts and a tail of 17 bytes, hence the count of 4.
  const std::uint64_t length = 3 * kMiB5 + 17;
  const PartPlan plan = planParts(length);
  std::uint64_t expected = 0;
  for (std::uint64_t i = 0; i < plan.count; ++i) {
    const ByteRange range = partRange(plan, i, length);
    EXPECT_EQ(range.offset, expected);
    EXPECT_GT(range.length, 0u);
    expected += range.length;
  }
  EXPECT_EQ(expected, length);
  EXPECT_EQ(plan.count, 4u);
}

}  // namespace
}  // namespace publication
