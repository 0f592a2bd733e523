/*
 * Checks that a count of megabytes given as text becomes a limit of half that size in bytes, or 0
 * if unusable, and that configuring from an environment sets the value read back afterwards.
 */
#include "imaging/jpeg_memory_limit.h"

#include <gtest/gtest.h>

#include "support/environment.h"

namespace {

using imaging::jpeg::configuredMemoryLimit;
using imaging::jpeg::configureMemoryLimit;
using imaging::jpeg::memoryLimitFromFunctionMemory;

TEST(JpegMemoryLimit, IsHalfTheFunctionsMemory) {
  EXPECT_EQ(memoryLimitFromFunctionMemory("128"), 64u * 1024 * 1024);
  // 5120 MiB is 5,368,709,120 bytes, past 32 bits, so the product is computed in std::size_t.
  EXPECT_EQ(memoryLimitFromFunctionMemory("10240"), std::size_t{5120} * 1024 * 1024);
  // Halving whole megabytes first would give 0 here; the half is kept as 512 KiB.
  EXPECT_EQ(memoryLimitFromFunctionMemory("1"), 512u * 1024);
}

TEST(JpegMemoryLimit, IsAbsentWithoutAUsableSetting) {
  // The whole text must be a positive whole number: a unit, leading space or fraction is refused
  // rather than partly read, and so is a number too large to hold.
  for (const char* value : {"", "0", "-128", "128MB", " 128", "12.5", "99999999999999999999"}) {
    EXPECT_EQ(memoryLimitFromFunctionMemory(value), 0u) << value;
  }
}

TEST(JpegMemoryLimit, TheProcessesLimitComesFromTheEnvironmentItIsGiven) {
  configureMemoryLimit(environmentOf({{"AWS_LAMBDA_FUNCTION_MEMORY_SIZE", "512"}}));
  EXPECT_EQ(configuredMemoryLimit(), 256u * 1024 * 1024);
  // Without the _SIZE ending the setting is not found, and the 256 MiB configured above must be
  // replaced by 0, not kept.
  configureMemoryLimit(environmentOf({{"AWS_LAMBDA_FUNCTION_MEMORY", "512"}}));
  EXPECT_EQ(configuredMemoryLimit(), 0u);
}

}  // namespace
