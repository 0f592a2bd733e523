#pragma once

#include "base/environment.h"
#include "lambda/handler.h"

namespace lambda {

// Serves invocations through the interface `environment` names (net/runtime_interface.h), for
// the rest of the process's life. Gives back only when the runtime client gives up, with the
// exit status the process should end with, after it has logged why.
int start(const Handler& handler, const Environment& environment);

}  // namespace lambda
