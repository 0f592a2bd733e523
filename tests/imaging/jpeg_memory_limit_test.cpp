/*
 * Checks that a setting given as decimal text in MiB yields half of it in bytes, and that null,
 * zero or unusable text yields 0.
 */
#include "imaging/jpeg_memory_limit.h"

#include <gtest/gtest.h>

namespace {

TEST(JpegMemoryLimit, IsHalfTheFunctionsMemory) {
  using imaging::jpeg::memoryLimitFromFunctionMemory;
  EXPECT_EQ(memoryLimitFromFunctionMemory("128"), 64u * 1024 * 1024);
  // 5120 MiB is 5368709120 bytes, too many for 32 bits, hence the size_t.
  EXPECT_EQ(memoryLimitFromFunctionMemory("10240"), std::size_t{5120} * 1024 * 1024);
  EXPECT_EQ(memoryLimitFromFunctionMemory("1"), 512u * 1024);
}

TEST(JpegMemoryLimit, IsAbsentWithoutAUsableSetting) {
  using imaging::jpeg::memoryLimitFromFunctionMemory;
  for (const char* value : {"", "0", "-128", "128MB", " 128", "12.5", "99999999999999999999"}) {
    EXPECT_EQ(memoryLimitFromFunctionMemory(value), 0u) << value;
  }
  EXPECT_EQ(memoryLimitFromFunctionMemory(nullptr), 0u);
}

}  // namespace
