#pragma once

#include <cstddef>

namespace imaging::jpeg {

// What libjpeg may allocate for one picture (its whole-image coefficient buffer for progressive
// and multi-scan files is the part that grows), from the function's configured memory in MB as
// AWS_LAMBDA_FUNCTION_MEMORY_SIZE gives it: half of it, leaving the rest to the process. 0 means
// no limit: the variable is unset or not a number of megabytes.
std::size_t memoryLimitFromFunctionMemory(const char* megabytes);

// The limit for this process, a budget for the one decoding that holds the process's decoding
// slot (see decoding_slot.h); the environment is read once.
std::size_t configuredMemoryLimit();

}  // namespace imaging::jpeg
