#include "lambda/json_record.h"

#include <gtest/gtest.h>

namespace {

using lambda::json::decodeRecord;
using lambda::json::Field;
using lambda::json::namesMatch;

TEST(NamesMatch, FoldsAsciiCaseAndTheKelvinSign) {
  struct Case {
    std::string_view member, field;
    bool match;
  };
  const Case cases[] = {
      {"Bucket", "Bucket", true},
      {"bucket", "Bucket", true},
      {"BUCKET", "Bucket", true},
      {"Buc\xe2\x84\xaa"
       "et",
       "Bucket", true},  // KELVIN SIGN for k
      {"BUC\xe2\x84\xaa"
       "ET",
       "Bucket", true},
      {"Buc\xe2\x84\xaa", "Buck", true},
      {"Bucke", "Bucket", false},
      {"Buckets", "Bucket", false},
      {"", "Bucket", false},
      {"Buc\xc4\xb8"
       "et",
       "Bucket", false},  // U+0138 KRA is no k
      {"Bu\xe2\x84\xaa"
       "ket",
       "Bucket", false},  // the sign stands for k only
      {"\xe2\x84\xaa", "c", false},
      {"Image", "image", true},
      {"Imag\xc3\xa9", "Image", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(namesMatch(c.member, c.field), c.match) << c.member << " ~ " << c.field;
  }
}

struct Pair {
  std::string a, b;
  std::map<std::string, std::string> map;
  std::string innerX;
};

Status decodePair(std::string_view text, Pair& out) {
  const Field innerFields[] = {{.name = "x", .text = &out.innerX}};
  const Field fields[] = {
      {.name = "a", .text = &out.a},
      {.name = "A", .text = &out.b},
      {.name = "m", .textMap = &out.map},
      {.name = "r", .record = innerFields, .recordType = "Inner"},
  };
  return decodeRecord(text, "Pair", fields);
}

TEST(DecodeRecord, ExactNameBeatsAFoldedOne) {
  Pair p;
  ASSERT_TRUE(decodePair(R"({"A":"upper","a":"lower"})", p));
  EXPECT_EQ(p.a, "lower");
  EXPECT_EQ(p.b, "upper");
}

TEST(DecodeRecord, FillsMapsAndNestedRecords) {
  Pair p;
  ASSERT_TRUE(decodePair(R"({"m":{"k1":"v1","k2":null,"k1":"v3"},"R":{"X":"in","y":[1,{}]}})", p));
  EXPECT_EQ(p.map, (std::map<std::string, std::string>{{"k1", "v3"}, {"k2", ""}}));
  EXPECT_EQ(p.innerX, "in");
}

TEST(DecodeRecord, ReportsTypeAndSyntaxErrorsBySeverity) {
  struct Case {
    std::string_view text;
    std::string_view kind;
    std::string_view message;  // empty: only the kind is checked
  };
  const Case cases[] = {
      {R"({"a":1})", lambda::json::kTypeError,
       "json: cannot unmarshal number into field Pair.a of type string"},
      {R"({"m":{"k":true}})", lambda::json::kTypeError,
       "json: cannot unmarshal bool into map value of type string"},
      {R"({"m":"text"})", lambda::json::kTypeError,
       "json: cannot unmarshal string into field Pair.m of type map[string]string"},
      {R"({"r":[]})", lambda::json::kTypeError,
       "json: cannot unmarshal array into field Pair.r of type Inner"},
      {R"({"r":{"x":false}})", lambda::json::kTypeError,
       "json: cannot unmarshal bool into field Inner.x of type string"},
      {R"("text")", lambda::json::kTypeError,
       "json: cannot unmarshal string into value of type Pair"},
      {R"({"a":1,)", lambda::json::kSyntaxError, ""},  // the syntax error wins
      {"", lambda::json::kSyntaxError, ""},
      {"\xef\xbb\xbf{}", lambda::json::kSyntaxError, ""},
  };
  for (const Case& c : cases) {
    Pair p;
    const Status s = decodePair(c.text, p);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().type, c.kind) << c.text;
    if (!c.message.empty()) {
      EXPECT_EQ(s.error().message, c.message) << c.text;
    }
  }
}

TEST(DecodeRecord, SyntaxErrorTextDropsTheLibraryTag) {
  Pair p;
  const Status s = decodePair("{", p);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message.starts_with("json: parse error at line 1, column 2: "))
      << s.error().message;
}

TEST(DecodeRecord, DeepNestingInIgnoredMembersIsSkipped) {
  Pair p;
  const std::string deep =
      R"({"z":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"a":"x"})";
  ASSERT_TRUE(decodePair(deep, p));
  EXPECT_EQ(p.a, "x");
}

}  // namespace
