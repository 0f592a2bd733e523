#include "imaging/jpeg_memory_limit.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace imaging::jpeg {

std::size_t memoryLimitFromFunctionMemory(const char* megabytes) {
  if (megabytes == nullptr) return 0;
  const char* end = megabytes + std::strlen(megabytes);
  std::size_t value = 0;
  auto [stop, status] = std::from_chars(megabytes, end, value);
  // Lambda allows at most 10240 MB; anything far beyond is not a memory size.
  constexpr std::size_t kLargest = std::size_t{1} << 20;
  if (status != std::errc() || stop != end || value == 0 || value > kLargest) return 0;
  return value * 1024 * 1024 / 2;
}

std::size_t configuredMemoryLimit() {
  static const std::size_t limit =
      memoryLimitFromFunctionMemory(std::getenv("AWS_LAMBDA_FUNCTION_MEMORY_SIZE"));
  return limit;
}

}  // namespace imaging::jpeg
