// Compiled by the base.discarded_result test, which expects the compiler to refuse it: a
// Result or Status that nobody looks at is a failure dropped on the floor.
#include "base/error.h"

Status step() { return {}; }
Result<int> count() { return 1; }

void caller() {
  step();
  count();
}
