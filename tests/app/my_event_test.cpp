#include "app/my_event.h"

#include <gtest/gtest.h>

#include "lambda/json_record.h"

namespace {

struct Case {
  const char* name;
  std::string payload;
  std::string_view image;
  std::string_view bucket;
};

TEST(MyEventFromJson, DecodesImageAndBucket) {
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
    std::string_view message;
  };
  // Type errors name the value's JSON type, the field and the field's type; syntax errors give
  // the parser's line and column (a line feed starts line 2 at column 0; the end of the input is
  // the column after the last byte) and what it read and expected.
  const Refusal cases[] = {
      {"number payload", "5", lambda::json::kTypeError,
       "json: cannot unmarshal number into value of type MyEvent"},
      {"string payload", R"("x")", lambda::json::kTypeError,
       "json: cannot unmarshal string into value of type MyEvent"},
      {"array payload", R"([{"Image":"i"}])", lambda::json::kTypeError,
       "json: cannot unmarshal array into value of type MyEvent"},
      {"boolean payload", "true", lambda::json::kTypeError,
       "json: cannot unmarshal bool into value of type MyEvent"},
      {"number member", R"({"Image":1})", lambda::json::kTypeError,
       "json: cannot unmarshal number into field MyEvent.Image of type string"},
      {"boolean member", R"({"Bucket":false})", lambda::json::kTypeError,
       "json: cannot unmarshal bool into field MyEvent.Bucket of type string"},
      {"object member", R"({"Image":{}})", lambda::json::kTypeError,
       "json: cannot unmarshal object into field MyEvent.Image of type string"},
      {"array member", R"({"bucket":["b"]})", lambda::json::kTypeError,
       "json: cannot unmarshal array into field MyEvent.Bucket of type string"},
      {"wrong type after a string", R"({"Image":"a","image":2})", lambda::json::kTypeError,
       "json: cannot unmarshal number into field MyEvent.Image of type string"},
      {"empty payload", "", lambda::json::kSyntaxError,
       "json: parse error at line 1, column 1: syntax error while parsing value - unexpected end "
       "of input; expected '[', '{', or a literal"},
      {"white space only", "  ", lambda::json::kSyntaxError,
       "json: parse error at line 1, column 3: syntax error while parsing value - unexpected end "
       "of input; expected '[', '{', or a literal"},
      {"text after the value", R"({"Image":"i"} x)", lambda::json::kSyntaxError,
       "json: parse error at line 1, column 15: syntax error while parsing value - invalid "
       R"(literal; last read: '"i"} x'; expected end of input)"},
      {"second value", "{}{}", lambda::json::kSyntaxError,
       "json: parse error at line 1, column 3: syntax error while parsing value - unexpected '{'; "
       "expected end of input"},
      {"null then text", "null null", lambda::json::kSyntaxError,
       "json: parse error at line 1, column 9: syntax error while parsing value - unexpected null "
       "literal; expected end of input"},
      {"unterminated", R"({"Image":"i")", lambda::json::kSyntaxError,
       "json: parse error at line 1, column 13: syntax error while parsing object - unexpected end "
       "of input; expected '}'"},
      {"trailing comma", R"({"Image":"i",})", lambda::json::kSyntaxError,
       "json: parse error at line 1, column 14: syntax error while parsing object key - unexpected "
       "'}'; expected string literal"},
      {"single quotes", "{'Image':'i'}", lambda::json::kSyntaxError,
       "json: parse error at line 1, column 2: syntax error while parsing object key - invalid "
       "literal; last read: '{''; expected string literal"},
      {"raw control byte in a string", "{\"Image\":\"a\nb\"}", lambda::json::kSyntaxError,
       "json: parse error at line 2, column 0: syntax error while parsing value - invalid string: "
       R"(control character U+000A (LF) must be escaped to \u000A or \n; last read: '"a<U+000A>')"},
      {"lone surrogate escape", R"({"Image":"\ud800"})", lambda::json::kSyntaxError,
       "json: parse error at line 1, column 17: syntax error while parsing value - invalid string: "
       R"(surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '"\ud800"')"},
      {"type error before a syntax error", R"({"Image":1,)", lambda::json::kSyntaxError,
       "json: parse error at line 1, column 12: syntax error while parsing object key - unexpected "
       "end of input; expected string literal"},
      {"byte order mark", "\xef\xbb\xbf{}", lambda::json::kSyntaxError,
       "json: invalid character at offset 0: byte order mark"},
      {"comment", "{} // x", lambda::json::kSyntaxError,
       "json: parse error at line 1, column 4: syntax error while parsing value - invalid literal; "
       "last read: '{} /'; expected end of input"},
      {"number beyond a double in a string member", R"({"Image":1e999})", lambda::json::kTypeError,
       "json: cannot unmarshal number into field MyEvent.Image of type string"},
      // The number a double cannot hold reads as 0.000 once the syntax of the rest is judged.
      {"syntax error after a number beyond a double", R"({"x":1e999,})", lambda::json::kSyntaxError,
       "json: parse error at line 1, column 12: syntax error while parsing object key - unexpected "
       "'}'; expected string literal"},
      {"malformed number", R"({"x":1e})", lambda::json::kSyntaxError,
       "json: parse error at line 1, column 8: syntax error while parsing value - invalid number; "
       "expected '+', '-', or digit after exponent; last read: '1e}'"},
  };
  for (const Refusal& c : cases) {
    const Result<MyEvent> event = MyEvent::fromJson(c.payload);
    ASSERT_FALSE(event) << c.name;
    EXPECT_EQ(event.error().type, c.kind) << c.name << ": " << event.error().message;
    EXPECT_EQ(event.error().message, c.message) << c.name;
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
