/*
 * Throws from small named functions and checks what describeCurrentException reports: the type
 * without its namespace, the message, and the stack of the throw. faultOf runs a thrower and
 * describes the exception inside the handler, the one place where it is current.
 */
#include "lambda/fault.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace faulty {

struct DiskOnFire {
  int temperature;
};

// Holds the number of the next line, so throwRuntimeError must stay directly below, with nothing
// put in between.
constexpr long kThrowLine = __LINE__ + 1;
[[gnu::noinline]] void throwRuntimeError() { throw std::runtime_error("boom"); }
// Without noinline the function could merge into its caller and its name would be missing from the
// top of the stack.
[[gnu::noinline]] void throwOwnType() { throw DiskOnFire{451}; }
[[gnu::noinline]] void throwCaughtThenRethrowOther() {
  try {
    throwOwnType();
  } catch (const DiskOnFire&) {
  }
  // This second throw comes after the first was handled, so its stack must replace the one
  // recorded for DiskOnFire.
  throwRuntimeError();
}

}  // namespace faulty

namespace {

lambda::Fault faultOf(void (*f)()) {
  try {
    f();
  } catch (...) {
    return lambda::describeCurrentException();
  }
  // Reached only if f returns normally; the tests then fail on the empty stack trace.
  return {};
}

TEST(DescribeCurrentException, NamesTypeMessageAndTheThrowingFunction) {
  const lambda::Fault fault = faultOf(faulty::throwRuntimeError);
  EXPECT_EQ(fault.type, "runtime_error");
  EXPECT_EQ(fault.message, "boom");
  ASSERT_FALSE(fault.stackTrace.empty());
  EXPECT_EQ(fault.stackTrace.front().label, "throwRuntimeError");
  EXPECT_LE(fault.stackTrace.size(), lambda::kMaxStackFrames);
}

TEST(DescribeCurrentException, HandlesTypesThatAreNoStdException) {
  const lambda::Fault fault = faultOf(faulty::throwOwnType);
  EXPECT_EQ(fault.type, "DiskOnFire");
  EXPECT_EQ(fault.message, "unknown exception");
  ASSERT_FALSE(fault.stackTrace.empty());
  EXPECT_EQ(fault.stackTrace.front().label, "throwOwnType");
}

TEST(DescribeCurrentException, TakesTheLatestThrowsStack) {
  const lambda::Fault fault = faultOf(faulty::throwCaughtThenRethrowOther);
  ASSERT_GE(fault.stackTrace.size(), 2u);
  EXPECT_EQ(fault.stackTrace[0].label, "throwRuntimeError");
  EXPECT_EQ(fault.stackTrace[1].label, "throwCaughtThenRethrowOther");
}

TEST(DescribeCurrentException, ReadsFileAndLineFromDebugInformation) {
  const lambda::Fault fault = faultOf(faulty::throwRuntimeError);
  ASSERT_FALSE(fault.stackTrace.empty());
  const lambda::StackFrame& top = fault.stackTrace.front();
  // This file is always built with debug information (see CMakeLists.txt).
  EXPECT_TRUE(top.path.ends_with("fault_test.cpp")) << top.path;
  EXPECT_EQ(top.line, faulty::kThrowLine);
}

}  // namespace
