#include "my_event.h"

#include <gtest/gtest.h>

#include "lambda/json_record.h"

namespace {

struct Case {
  const char* name;
  std::string payload;
  std::string_view image;
  std::string_view bucket;
};

TEST(MyEventFromJson, DecodesMembersByTheirRules) {
  const Case cases[] = {
      {"exact names", R"({"Image":"http://h/dog.jpg","Bucket":"pictures"})", "http://h/dog.jpg",
       "pictures"},
      {"lower case", R"({"image":"i","bucket":"b"})", "i", "b"},
      {"upper case", R"({"IMAGE":"i","BUCKET":"b"})", "i", "b"},
      {"mixed case", R"({"iMaGe":"i","bUcKeT":"b"})", "i", "b"},
      {"KELVIN SIGN for k",
       "{\"Buc\xe2\x84\xaa"
       "et\":\"b\"}",
       "", "b"},
      {"escaped KELVIN SIGN", R"({"BUC\u212aET":"b"})", "", "b"},
      {"escaped ASCII name", R"({"\u0049mage":"i"})", "i", ""},
      {"no other non-ASCII folds", R"({"\u0130mage":"i","Bucke\u0074":"b"})", "", "b"},
      {"missing members", "{}", "", ""},
      {"null members", R"({"Image":null,"Bucket":null})", "", ""},
      {"later string wins", R"({"Image":"a","image":"b"})", "b", ""},
      {"later null keeps", R"({"Image":"a","IMAGE":null})", "a", ""},
      {"null payload", "null", "", ""},
      {"null payload with white space", " \t\r\nnull\n", "", ""},
      {"other members of any type ignored", R"({"x":[1,{"Image":5}],"y":true,"Image":"i"})", "i",
       ""},
      {"escapes unescaped", R"({"Image":"a\"b\\c\/d\u00e9\n"})", "a\"b\\c/d\xc3\xa9\n", ""},
      {"empty strings", R"({"Image":"","Bucket":""})", "", ""},
      {"invalid UTF-8 reads as U+FFFD",
       "{\"Image\":\"a\xff"
       "b\"}",
       "a\xef\xbf\xbd"
       "b",
       ""},
      {"surrogate pair", R"({"Image":"\ud83d\udc31"})", "\xf0\x9f\x90\xb1", ""},
      // Only the syntax of an ignored member counts, whatever a double can hold.
      {"ignored number beyond a double", R"({"x": 1e999, "Image":"i"})", "i", ""},
      {"ignored numbers beyond a double, nested",
       R"({"x":[-1E+400,{"y":)" + std::string(400, '9') + R"(}],"Image":"i","z":1e-999})", "i", ""},
      {"a string that looks like such a number", R"({"Image":"1e999","x":"\"1e999"})", "1e999", ""},
  };
  for (const Case& c : cases) {
    const Result<MyEvent> event = MyEvent::fromJson(c.payload);
    ASSERT_TRUE(event) << c.name << ": " << event.error().message;
    EXPECT_EQ(event->Image, c.image) << c.name;
    EXPECT_EQ(event->Bucket, c.bucket) << c.name;
  }
}

TEST(MyEventFromJson, RefusesWhatIsNotAnEventObject) {
  struct Refusal {
    const char* name;
    std::string_view payload;
    std::string_view kind;
  };
  const Refusal cases[] = {
      {"number payload", "5", lambda::json::kTypeError},
      {"string payload", R"("x")", lambda::json::kTypeError},
      {"array payload", R"([{"Image":"i"}])", lambda::json::kTypeError},
      {"boolean payload", "true", lambda::json::kTypeError},
      {"number member", R"({"Image":1})", lambda::json::kTypeError},
      {"boolean member", R"({"Bucket":false})", lambda::json::kTypeError},
      {"object member", R"({"Image":{}})", lambda::json::kTypeError},
      {"array member", R"({"bucket":["b"]})", lambda::json::kTypeError},
      {"wrong type after a string", R"({"Image":"a","image":2})", lambda::json::kTypeError},
      {"empty payload", "", lambda::json::kSyntaxError},
      {"white space only", "  ", lambda::json::kSyntaxError},
      {"text after the value", R"({"Image":"i"} x)", lambda::json::kSyntaxError},
      {"second value", "{}{}", lambda::json::kSyntaxError},
      {"null then text", "null null", lambda::json::kSyntaxError},
      {"unterminated", R"({"Image":"i")", lambda::json::kSyntaxError},
      {"trailing comma", R"({"Image":"i",})", lambda::json::kSyntaxError},
      {"single quotes", "{'Image':'i'}", lambda::json::kSyntaxError},
      {"raw control byte in a string", "{\"Image\":\"a\nb\"}", lambda::json::kSyntaxError},
      {"lone surrogate escape", R"({"Image":"\ud800"})", lambda::json::kSyntaxError},
      {"type error before a syntax error", R"({"Image":1,)", lambda::json::kSyntaxError},
      {"byte order mark", "\xef\xbb\xbf{}", lambda::json::kSyntaxError},
      {"comment", "{} // x", lambda::json::kSyntaxError},
      {"number beyond a double in a string member", R"({"Image":1e999})", lambda::json::kTypeError},
      {"syntax error after a number beyond a double", R"({"x":1e999,})",
       lambda::json::kSyntaxError},
      {"malformed number", R"({"x":1e})", lambda::json::kSyntaxError},
  };
  for (const Refusal& c : cases) {
    const Result<MyEvent> event = MyEvent::fromJson(c.payload);
    ASSERT_FALSE(event) << c.name;
    EXPECT_EQ(event.error().kind, c.kind) << c.name << ": " << event.error().message;
    EXPECT_FALSE(event.error().message.empty()) << c.name;
  }
}

TEST(DescribeForLog, PrintsTheRecordWithThePasswordHidden) {
  struct LogCase {
    MyEvent event;
    std::string_view line;
  };
  const LogCase cases[] = {
      {{"http://host/pics/dog.jpg", "pictures"}, "{http://host/pics/dog.jpg pictures}"},
      {{"", "b"}, "{ b}"},
      {{"", ""}, "{ }"},
      {{"http://user:secret@host/a.jpg", "b"}, "{http://user:***@host/a.jpg b}"},
      {{"https://user:@host/a.jpg", "b"}, "{https://user:***@host/a.jpg b}"},
      {{"http://user@host/a.jpg", "b"}, "{http://user@host/a.jpg b}"},
      {{"http://host/a@b:c.jpg", "b"}, "{http://host/a@b:c.jpg b}"},
      // Control bytes are escaped, so an event cannot end the line or forge another.
      {{"http://h/a\nDone: forged}", "b\r\t\x01\x7f\\n"},
       "{http://h/a\\nDone: forged} b\\r\\t\\x01\\x7f\\n}"},
      {{"http://u:pw\n@h/", std::string("a\0b", 3)}, "{http://u:***@h/ a\\x00b}"},
  };
  for (const LogCase& c : cases) {
    EXPECT_EQ(describeForLog(c.event), c.line) << c.event.Image;
  }
}

}  // namespace
