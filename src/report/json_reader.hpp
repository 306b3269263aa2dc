#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

struct JsonMember;

// A parsed JSON value: what the program needs to read back the documents it writes.
struct JsonValue {
  enum class Type { Null, Boolean, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<JsonValue> items;     // Array
  std::vector<JsonMember> members;  // Object, in document order

  bool is_object() const { return type == Type::Object; }
  bool is_array() const { return type == Type::Array; }
  bool is_number() const { return type == Type::Number; }
  bool is_string() const { return type == Type::String; }
  // The first member named `key` of an object; nullptr when there is none or this is not
  // an object.
  const JsonValue* find(std::string_view key) const;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// Why a text is not JSON. `at_end` is set when the text ended inside a value (a cut-off
// file); `offset` is the byte where reading stopped.
class JsonParseError : public std::runtime_error {
 public:
  JsonParseError(const std::string& what, std::size_t offset_in, bool at_end_in)
      : std::runtime_error(what), offset(offset_in), at_end(at_end_in) {}
  std::size_t offset;
  bool at_end;
};

// Parses one JSON value with nothing but white space around it (RFC 8259). Strings keep
// their bytes; \u escapes become UTF-8. Nesting deeper than 64 levels is refused.
// Throws JsonParseError.
JsonValue parse_json(std::string_view text);

}  // namespace vantorel
