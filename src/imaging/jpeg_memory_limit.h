#pragma once

#include <cstddef>
#include <string_view>

#include "base/environment.h"

namespace imaging::jpeg {

// What libjpeg may allocate for one picture (its whole-image coefficient buffer for progressive
// and multi-scan files is the part that grows), from the function's configured memory in MB as
// AWS_LAMBDA_FUNCTION_MEMORY_SIZE gives it: half of it, leaving the rest to the process. 0 means
// no limit: the variable is unset or not a number of megabytes.
std::size_t memoryLimitFromFunctionMemory(std::string_view megabytes);

// Sets the process's limit from AWS_LAMBDA_FUNCTION_MEMORY_SIZE in `environment`. Start-up calls
// it once, before any picture is decoded; until then there is no limit.
void configureMemoryLimit(const Environment& environment);

// The limit for this process, a budget for the one decoding that holds the process's decoding
// slot (see decoding_slot.h).
std::size_t configuredMemoryLimit();

}  // namespace imaging::jpeg
