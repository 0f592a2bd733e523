/*
 * Pins the exact JSON that errorDocument produces and the fallback of errorType. The output is
 * compared as text where key order and escaping matter, and parsed again where only the content
 * does. Long inputs must be shortened until the whole document fits kMaxErrorDocumentBytes.
 */
#include "lambda/error_document.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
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
  // An empty list of frames still writes "stackTrace":[], whereas leaving the argument out, as in
  // the test above, writes no such key.
  EXPECT_EQ(lambda::errorDocument("m", "t", {}),
            R"({"errorMessage":"m","errorType":"t","stackTrace":[]})");
}

TEST(ErrorDocument, ALongMessageIsCutOnACharacterBoundaryToFitTheLimit) {
  using lambda::kCutMarker;
  using lambda::kMaxErrorDocumentBytes;
  // A URL of ampersands grows sixfold in JSON; one of two-byte characters must not be split.
  for (const std::string& message :
       {"Get \"http://h/" + std::string(1'100'000, '&') + "\": refused", std::string(3, 'x') + [] {
          std::string s;
          for (int i = 0; i < 3'500'000; ++i) s += "\xc3\xa9";
          return s;
        }()}) {
    // Both messages are far too long once escaped: 1,100,000 ampersands at six bytes each make 6.6
    // million, and the two-byte characters come to 7,000,003 bytes.
    const std::string document = lambda::errorDocument(message, "RequestError");
    EXPECT_LE(document.size(), kMaxErrorDocumentBytes);
    // The cut may waste at most 7 bytes. Some slack is needed, because a six-byte escape goes in
    // whole or not at all.
    EXPECT_GT(document.size(), kMaxErrorDocumentBytes - 8);
    // The parser rejects invalid UTF-8 and broken escapes, so a character cut in half would throw
    // here.
    const nlohmann::json parsed = nlohmann::json::parse(document);
    const std::string cut = parsed["errorMessage"];
    ASSERT_TRUE(cut.ends_with(kCutMarker));
    // Without the marker the text must be an unaltered beginning of the original message.
    EXPECT_TRUE(message.starts_with(cut.substr(0, cut.size() - kCutMarker.size())));
    EXPECT_EQ(parsed["errorType"], "RequestError");
  }
  // A fault's stack stays whole; a type beyond reason is cut too.
  const std::vector<lambda::StackFrame> frames = {{"/src/a.cpp", 12, "explode"}};
  const std::string fault =
      lambda::errorDocument(std::string(7'000'000, 'm'), std::string(7'000'000, 't'), frames);
  EXPECT_LE(fault.size(), kMaxErrorDocumentBytes);
  const nlohmann::json parsed = nlohmann::json::parse(fault);
  EXPECT_TRUE(parsed["errorType"].get<std::string>().ends_with(kCutMarker));
  EXPECT_TRUE(parsed["errorMessage"].get<std::string>().ends_with(kCutMarker));
  EXPECT_EQ(parsed["stackTrace"][0]["label"], "explode");
  // Up to the limit nothing is cut.
  const std::string exact(kMaxErrorDocumentBytes - lambda::errorDocument("", "t").size(), 'x');
  // The empty document gives the fixed overhead, and an 'x' takes one byte in JSON, so this
  // message fills the limit to the last byte.
  EXPECT_EQ(lambda::errorDocument(exact, "t").size(), kMaxErrorDocumentBytes);
  EXPECT_EQ(nlohmann::json::parse(lambda::errorDocument(exact, "t"))["errorMessage"], exact);
}

TEST(ErrorType, IsTheTypeOrAWordForNone) {
  EXPECT_EQ(lambda::errorType(Error{ErrorKind::Refused, "RequestError", "x"}), "RequestError");
  // An empty type is replaced, so the result is a usable word here too.
  EXPECT_EQ(lambda::errorType(Error{ErrorKind::Refused, "", "x"}), "Error");
}

}  // namespace
