/*
 * Escapes quotes, backslashes and control bytes so a text can sit inside a JSON string, copying
 * every other byte as it is.
 */
#include "core/json_escape.hpp"

namespace vantorel {

std::string json_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Room for a few escapes; longer output makes the string grow.
  out.reserve(text.size() + 8);
  for (const char ch : text) {
    // Where char is signed, bytes of 0x80 and above would be negative; the unsigned copy keeps
    // them out of the control-byte test.
    const auto byte = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0F];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

}  // namespace vantorel
