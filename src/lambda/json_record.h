#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lambda::json {

// One member of a record and where its value goes; exactly one target is set.
struct Field {
  std::string_view name;
  std::string* text = nullptr;                            // a string
  std::span<const Field> record = {};                     // an object decoded by these fields
  std::string_view recordType = {};                       // that object's name in messages
  std::map<std::string, std::string>* textMap = nullptr;  // an object whose members are strings
};

// Error kinds of the decoder: the text is not JSON, or a value has the wrong type.
inline constexpr std::string_view kSyntaxError = "SyntaxError";
inline constexpr std::string_view kTypeError = "UnmarshalTypeError";

// Decodes `text`, which must be exactly one JSON value (RFC 8259) that is an object or null,
// into the targets of `fields`, without building a document. Member names match a field
// exactly, else by `namesMatch`; other members are ignored. A null value leaves its target as
// it is (a null member of a string map stores the empty text); any other value of the wrong
// type fails with kTypeError, but only once the whole text is known to be JSON, so a syntax
// error always wins. A later member of the same field replaces the earlier value. Bytes that
// are not well-formed UTF-8 read as U+FFFD. `type` names the record in messages.
Status decodeRecord(std::string_view text, std::string_view type, std::span<const Field> fields);

// Whether a member name names a field: ASCII letters compare without regard to case, and
// U+212A KELVIN SIGN stands for the letter k. No other non-ASCII character matches.
bool namesMatch(std::string_view member, std::string_view field);

}  // namespace lambda::json
