#include "imaging/jpeg_memory_limit.h"

#include <atomic>
#include <charconv>

namespace imaging::jpeg {
namespace {

// Set at start-up and read by the decodings, which may run on the picture worker's thread.
std::atomic<std::size_t> processLimit{0};

}  // namespace

std::size_t memoryLimitFromFunctionMemory(std::string_view megabytes) {
  const char* end = megabytes.data() + megabytes.size();
  std::size_t value = 0;
  auto [stop, status] = std::from_chars(megabytes.data(), end, value);
  // Lambda allows at most 10240 MB; anything far beyond is not a memory size.
  constexpr std::size_t kLargest = std::size_t{1} << 20;
  if (status != std::errc() || stop != end || value == 0 || value > kLargest) return 0;
  return value * 1024 * 1024 / 2;
}

void configureMemoryLimit(const Environment& environment) {
  processLimit.store(memoryLimitFromFunctionMemory(environment("AWS_LAMBDA_FUNCTION_MEMORY_SIZE")),
                     std::memory_order_relaxed);
}

std::size_t configuredMemoryLimit() { return processLimit.load(std::memory_order_relaxed); }

}  // namespace imaging::jpeg
