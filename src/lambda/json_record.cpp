#include "lambda/json_record.h"

#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"

namespace lambda::json {

namespace {

using nlohmann::json;

constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// nlohmann's error id for a number out of a double's range.
constexpr int kNumberOverflow = 406;

enum class ValueKind { Null, Bool, Number, String, Object, Array };

std::string_view describe(ValueKind kind) {
  switch (kind) {
    case ValueKind::Null:
      return "null";
    case ValueKind::Bool:
      return "bool";
    case ValueKind::Number:
      return "number";
    case ValueKind::String:
      return "string";
    case ValueKind::Object:
      return "object";
    case ValueKind::Array:
      return "array";
  }
  return "value";
}

const Field* findField(std::span<const Field> fields, std::string_view name) {
  for (const Field& f : fields) {
    if (f.name == name) return &f;
  }
  for (const Field& f : fields) {
    if (namesMatch(name, f.name)) return &f;
  }
  return nullptr;
}

// Where the next value goes.
struct Slot {
  enum Kind { Ignore, Text, Record, TextMap } kind = Ignore;
  std::string* text = nullptr;
  std::span<const Field> record = {};
  std::map<std::string, std::string>* textMap = nullptr;
  // For messages, put together only when one is written: "value", "map value", or for a
  // record's field "field T.name".
  std::string_view where;
  std::string_view owner;  // T
  std::string_view field;  // name
  std::string_view type;   // the target's type
  bool nullStoresEmpty = false;
};

Slot slotFor(const Field& f, std::string_view owner) {
  Slot s;
  s.owner = owner;
  s.field = f.name;
  if (f.text != nullptr) {
    s.kind = Slot::Text;
    s.text = f.text;
    s.type = "string";
  } else if (f.textMap != nullptr) {
    s.kind = Slot::TextMap;
    s.textMap = f.textMap;
    s.type = "map[string]string";
  } else {
    s.kind = Slot::Record;
    s.record = f.record;
    s.type = f.recordType;
  }
  return s;
}

// A SAX consumer (nlohmann::json::sax_parse) that stores values straight into the targets.
class RecordReader {
 public:
  RecordReader(std::string_view type, std::span<const Field> fields) {
    slot_.kind = Slot::Record;
    slot_.record = fields;
    slot_.where = "value";
    slot_.type = type;
  }

  bool null() {
    if (skipping()) return true;
    if (slot_.kind == Slot::Text && slot_.nullStoresEmpty) slot_.text->clear();
    return true;
  }
  bool boolean(bool) { return scalar(ValueKind::Bool); }
  bool number_integer(json::number_integer_t) { return scalar(ValueKind::Number); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(ValueKind::Number); }
  bool number_float(json::number_float_t, const json::string_t&) {
    return scalar(ValueKind::Number);
  }
  bool binary(json::binary_t&) { return scalar(ValueKind::String); }

  bool string(json::string_t& value) {
    if (skipping()) return true;
    if (slot_.kind == Slot::Text) {
      *slot_.text = std::move(value);
      return true;
    }
    return scalar(ValueKind::String);
  }

  bool start_object(std::size_t) {
    if (skipping()) {
      ++skipDepth_;
      return true;
    }
    if (slot_.kind == Slot::Record) {
      frames_.push_back(Frame{slot_.record, nullptr, slot_.type});
      return true;
    }
    if (slot_.kind == Slot::TextMap) {
      frames_.push_back(Frame{{}, slot_.textMap, {}});
      return true;
    }
    if (slot_.kind != Slot::Ignore) mismatch(ValueKind::Object);
    skipDepth_ = 1;
    return true;
  }

  bool key(json::string_t& name) {
    if (skipping()) return true;
    const Frame& frame = frames_.back();
    if (frame.textMap != nullptr) {
      slot_ = Slot{};
      slot_.kind = Slot::Text;
      slot_.text = &(*frame.textMap)[name];
      slot_.where = "map value";
      slot_.type = "string";
      slot_.nullStoresEmpty = true;
      return true;
    }
    const Field* f = findField(frame.fields, name);
    slot_ = f != nullptr ? slotFor(*f, frame.type) : Slot{};
    return true;
  }

  bool end_object() {
    if (skipping()) {
      --skipDepth_;
    } else {
      frames_.pop_back();
    }
    slot_ = Slot{};
    return true;
  }

  bool start_array(std::size_t) {
    if (skipping()) {
      ++skipDepth_;
      return true;
    }
    if (slot_.kind != Slot::Ignore) mismatch(ValueKind::Array);
    skipDepth_ = 1;
    return true;
  }

  bool end_array() {
    --skipDepth_;
    slot_ = Slot{};
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    numberOverflow_ = e.id == kNumberOverflow;
    // The library's text starts with its own tag, "[json.exception.parse_error.101] ".
    std::string_view text = e.what();
    if (const std::size_t end = text.find("] ");
        !text.empty() && text[0] == '[' && end != text.npos) {
      text.remove_prefix(end + 2);
    }
    syntaxError_ =
        Error{ErrorKind::BadInput, std::string(kSyntaxError), "json: " + std::string(text)};
    return false;
  }

  // The parse stopped at a number a double cannot hold.
  bool numberOverflow() const { return numberOverflow_; }

  Status result() && {
    if (syntaxError_) return std::unexpected(std::move(*syntaxError_));
    if (typeError_) return std::unexpected(std::move(*typeError_));
    return {};
  }

 private:
  struct Frame {
    std::span<const Field> fields;
    std::map<std::string, std::string>* textMap;
    std::string_view type;
  };

  bool skipping() const { return skipDepth_ > 0; }

  std::string where() const {
    if (!slot_.where.empty()) return std::string(slot_.where);
    return "field " + std::string(slot_.owner) + "." + std::string(slot_.field);
  }

  bool scalar(ValueKind kind) {
    if (!skipping() && slot_.kind != Slot::Ignore) mismatch(kind);
    return true;
  }

  void mismatch(ValueKind kind) {
    if (typeError_) return;
    typeError_ = Error{ErrorKind::BadInput, std::string(kTypeError),
                       "json: cannot unmarshal " + std::string(describe(kind)) + " into " +
                           where() + " of type " + std::string(slot_.type)};
  }

  Slot slot_;
  std::vector<Frame> frames_;
  std::size_t skipDepth_ = 0;
  std::optional<Error> typeError_;
  std::optional<Error> syntaxError_;
  bool numberOverflow_ = false;
};

// The length of the JSON number (RFC 8259 6) at text[at], or 0 when none starts there.
std::size_t numberLength(std::string_view text, std::size_t at) {
  std::size_t i = at;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && ascii::isDigit(text[i])) ++i;
    return i > start;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (!digits()) {
    return 0;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return 0;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return 0;
  }
  return i - at;
}

// `text` with every number outside a double's range replaced by "0.000..." of the same length,
// so the parser's messages keep their offsets. Such a number can be no shorter than "1e309".
std::string withNumbersInRange(std::string_view text) {
  std::string out(text);
  bool inString = false;
  for (std::size_t i = 0; i < out.size();) {
    const char c = out[i];
    if (inString) {
      i += c == '\\' ? 2 : 1;
      if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    const std::size_t length = c == '-' || ascii::isDigit(c) ? numberLength(out, i) : 0;
    if (length == 0) {
      ++i;
      continue;
    }
    double value = 0;
    if (std::from_chars(out.data() + i, out.data() + i + length, value).ec ==
            std::errc::result_out_of_range &&
        length >= 3) {
      out.replace(i, length, "0." + std::string(length - 2, '0'));
    }
    i += length;
  }
  return out;
}

}  // namespace

bool namesMatch(std::string_view member, std::string_view field) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < member.size() && j < field.size()) {
    if (ascii::toLower(field[j]) == 'k' && member.substr(i, kKelvinSign.size()) == kKelvinSign) {
      i += kKelvinSign.size();
    } else if (static_cast<unsigned char>(member[i]) < 0x80 &&
               ascii::toLower(member[i]) == ascii::toLower(field[j])) {
      ++i;
    } else {
      return false;
    }
    ++j;
  }
  return i == member.size() && j == field.size();
}

Status decodeRecord(std::string_view text, std::string_view type, std::span<const Field> fields) {
  // A byte order mark is not part of a JSON text (RFC 8259 8.1); the library would skip it.
  if (text.starts_with(kByteOrderMark)) {
    return fail(ErrorKind::BadInput, std::string(kSyntaxError),
                "json: invalid character at offset 0: byte order mark");
  }
  std::string repaired;
  if (!utf8::isValid(text)) {
    repaired = utf8::replaceInvalid(text);
    text = repaired;
  }
  RecordReader reader(type, fields);
  json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true, false);
  if (reader.numberOverflow()) {
    // The parser refuses a number a double cannot hold (its error 406), even in a member that
    // is skipped; but these rules judge only the syntax of what they ignore, and a string
    // target refuses any number by its type. No value is read from a number, so parsing again
    // with such numbers in range decides by the rules alone.
    const std::string inRange = withNumbersInRange(text);
    RecordReader again(type, fields);
    json::sax_parse(inRange.begin(), inRange.end(), &again, json::input_format_t::json, true,
                    false);
    return std::move(again).result();
  }
  return std::move(reader).result();
}

}  // namespace lambda::json
