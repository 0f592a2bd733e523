#include "lambda/error_document.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ErrorDocument, HasMessageThenTypeAndNothingElse) {
  EXPECT_EQ(
      lambda::errorDocument("Get \"http://h/x\": refused\n<b>", "RequestError"),
      R"({"errorMessage":"Get \"http://h/x\": refused\n\u003cb\u003e","errorType":"RequestError"})");
}

TEST(ErrorDocument, AFaultAddsTheStackInOrder) {
  const std::vector<lambda::StackFrame> frames = {{"/src/a.cpp", 12, "explode"},
                                                  {"/usr/bin/bootstrap", 0, "main"}};
  EXPECT_EQ(lambda::errorDocument("boom", "runtime_error", frames),
            R"({"errorMessage":"boom","errorType":"runtime_error","stackTrace":[)"
            R"({"path":"/src/a.cpp","line":12,"label":"explode"},)"
            R"({"path":"/usr/bin/bootstrap","line":0,"label":"main"}]})");
  EXPECT_EQ(lambda::errorDocument("m", "t", {}),
            R"({"errorMessage":"m","errorType":"t","stackTrace":[]})");
}

TEST(ErrorType, IsTheKindOrAWordForNone) {
  EXPECT_EQ(lambda::errorType(Error{"RequestError", "x"}), "RequestError");
  EXPECT_EQ(lambda::errorType(Error{"", "x"}), "Error");
}

}  // namespace
