#pragma once

// The test folder helper lives in tests/support; this name stays for the tests that still
// include it from here.
#include "support/temp_dir.h"
