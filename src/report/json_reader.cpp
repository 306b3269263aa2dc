/*
 * Parses JSON text into a JsonValue tree by recursive descent and throws JsonParseError at the
 * first fault, with the byte offset and whether the text simply ended. Reader holds the text view
 * and a cursor. Each read method starts with the cursor on the first character of its construct
 * and leaves it just past the end, while callers skip the whitespace between tokens. Depth is
 * passed down through read_value and bounds nesting. Object members are kept in the order read,
 * duplicates included.
 */
#include "report/json_reader.hpp"

#include <charconv>
#include <cstdint>
#include <utility>

namespace vantorel {
namespace {

// read_value accepts depths 0 to 64 and each container opens a level, so an array nested 66 deep
// is refused at its innermost opening bracket.
constexpr int kMaxDepth = 64;

class Reader {
 public:
  // Holds only a view, so the text must outlive the Reader; parse_json uses it within a single
  // call.
  explicit Reader(std::string_view text) : text_(text) {}

  JsonValue document() {
    skip_space();
    JsonValue value = read_value(0);
    skip_space();
    // Only whitespace may follow the value, so "[1] 2" fails at the 2.
    if (pos_ != text_.size()) fail("unexpected text after the document");
    return value;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    // Running out of input overrides the given message, so a truncated document always reports
    // that the text ends early and sets the at_end flag.
    const bool at_end = pos_ >= text_.size();
    throw JsonParseError(at_end ? "the text ends early" : what + " at byte " + std::to_string(pos_),
                         pos_, at_end);
  }

  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // At the end it returns '\0', which matches no case of read_value; read_number then fails with
  // the cursor at the end.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  void expect(char ch) {
    if (pos_ >= text_.size() || text_[pos_] != ch) fail(std::string("expected '") + ch + "'");
    ++pos_;
  }

  void literal(std::string_view word) {
    for (const char ch : word) {
      // A partial word such as "tru" fails as the text ending early; "tree" fails as an unknown
      // word at the e.
      if (pos_ >= text_.size() || text_[pos_] != ch) fail("unknown word");
      ++pos_;
    }
  }

  JsonValue read_value(int depth) {
    if (depth > kMaxDepth) fail("nesting too deep");
    JsonValue value;
    switch (peek()) {
      case '{':
        read_object(value, depth);
        break;
      case '[':
        read_array(value, depth);
        break;
      case '"':
        value.type = JsonValue::Type::String;
        value.text = read_string();
        break;
      case 't':
        literal("true");
        value.type = JsonValue::Type::Boolean;
        value.boolean = true;
        break;
      case 'f':
        literal("false");
        value.type = JsonValue::Type::Boolean;
        break;
      case 'n':
        literal("null");
        // null sets nothing, so the value stays as JsonValue default-constructs it.
        break;
      default:
        read_number(value);
        break;
    }
    return value;
  }

  void read_object(JsonValue& value, int depth) {
    value.type = JsonValue::Type::Object;
    expect('{');
    skip_space();
    if (peek() == '}') {
      ++pos_;
      return;
    }
    for (;;) {
      skip_space();
      // A trailing comma, as in {"a":1,}, fails here because '}' is not a member name.
      if (peek() != '"') fail("expected a member name");
      std::string key = read_string();
      skip_space();
      expect(':');
      skip_space();
      JsonValue member = read_value(depth + 1);
      // Duplicate keys are all kept in order, and find returns the first of them.
      value.members.push_back(JsonMember{std::move(key), std::move(member)});
      skip_space();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      expect('}');
      return;
    }
  }

  void read_array(JsonValue& value, int depth) {
    value.type = JsonValue::Type::Array;
    expect('[');
    skip_space();
    if (peek() == ']') {
      ++pos_;
      return;
    }
    for (;;) {
      skip_space();
      // In [1,] the ']' after the comma reaches read_number and fails as a missing value.
      value.items.push_back(read_value(depth + 1));
      skip_space();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      expect(']');
      return;
    }
  }

  void read_number(JsonValue& value) {
    const std::size_t start = pos_;
    // The text is checked against the JSON number grammar before conversion, because from_chars
    // also accepts forms such as "012" or "inf" that JSON refuses.
    if (peek() == '-') ++pos_;
    const auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ > from;
    };
    // A leading zero is read alone, so "012" stops after the 0 and the next token check fails on
    // the 1. "-" alone, ".5" and "1." are refused.
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      fail("expected a value");
    }
    if (peek() == '.') {
      ++pos_;
      if (!digits()) fail("expected digits after the decimal point");
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!digits()) fail("expected exponent digits");
    }
    value.type = JsonValue::Type::Number;
    const auto [end, error] =
        std::from_chars(text_.data() + start, text_.data() + pos_, value.number);
    // 1e-400 underflows and becomes 0.0. 1e400 overflows, and the cursor moves back so that the
    // error offset names the number's first byte.
    if (error == std::errc::result_out_of_range && underflows(start)) {
      value.number = 0.0;  // too small for a double: as good as zero for any figure
    } else if (error != std::errc() || end != text_.data() + pos_) {
      pos_ = start;
      fail("number out of range");
    }
  }

  // Whether the number text from `start` to the current position has a negative exponent
  // (1e-400), rather than a magnitude too large for a double (1e400).
  bool underflows(std::size_t start) const {
    // The exponent is found by the first e or E and the sign right after it; the grammar check in
    // read_number guarantees that digits follow.
    const std::string_view number = text_.substr(start, pos_ - start);
    const std::size_t exponent = number.find_first_of("eE");
    return exponent != std::string_view::npos && exponent + 1 < number.size() &&
           number[exponent + 1] == '-';
  }

  unsigned read_hex4() {
    // Four hex digits of either case, most significant first: "00e9" gives 0xE9.
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const char ch = peek();
      unsigned digit = 0;
      if (ch >= '0' && ch <= '9') {
        digit = static_cast<unsigned>(ch - '0');
      } else if (ch >= 'a' && ch <= 'f') {
        digit = static_cast<unsigned>(ch - 'a' + 10);
      } else if (ch >= 'A' && ch <= 'F') {
        digit = static_cast<unsigned>(ch - 'A' + 10);
      } else {
        fail("bad \\u escape");
      }
      code = code * 16 + digit;
      ++pos_;
    }
    return code;
  }

  static void append_utf8(std::string& out, std::uint32_t code) {
    // Encodes one code point in at most four UTF-8 bytes: 0xE9 becomes C3 A9. The surrogate
    // handling in read_string keeps code at or below 0x10FFFF, the four-byte limit.
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::string read_string() {
    expect('"');
    std::string out;
    for (;;) {
      // An unterminated string fails at the end of the text, which fail reports as ending early.
      if (pos_ >= text_.size()) fail("unterminated string");
      const char ch = text_[pos_++];
      if (ch == '"') return out;
      if (static_cast<unsigned char>(ch) < 0x20) {
        // Stepping back makes the offset point at the control character itself.
        --pos_;
        fail("control character in a string");
      }
      if (ch != '\\') {
        out += ch;
        continue;
      }
      const char escape = peek();
      // A backslash at the very end moves the cursor past the text. The default case steps back to
      // the end, so this too reports the text ending early.
      ++pos_;
      switch (escape) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t code = read_hex4();
          // A high surrogate must be followed by a low one; together they name one code
          // point. Lone surrogates are refused, as strict parsers do.
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") fail("lone surrogate in a \\u escape");
            pos_ += 2;
            const std::uint32_t low = read_hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("lone surrogate in a \\u escape");
            // D83D followed by DE00 combines to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            fail("lone surrogate in a \\u escape");
          }
          append_utf8(out, code);
          break;
        }
        default:
          --pos_;
          fail("bad escape");
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

const JsonValue* JsonValue::find(std::string_view key) const {
  // Returns nullptr when the value is not an object or has no member with this name; otherwise
  // returns the first matching member.
  if (type != Type::Object) return nullptr;
  for (const auto& [name, value] : members) {
    if (name == key) return &value;
  }
  return nullptr;
}

// A fresh Reader for each call, so separate parses share no state.
JsonValue parse_json(std::string_view text) { return Reader(text).document(); }

}  // namespace vantorel
