/*
 * Validates UTF-8 one sequence at a time: utf8_sequence_length decodes and checks a single
 * sequence, and valid_utf8 walks a string with it, copying good sequences unchanged and replacing
 * each rejected byte with U+FFFD.
 */
#include "core/utf8.hpp"

namespace vantorel {

std::size_t utf8_sequence_length(std::string_view text, std::size_t i, std::uint32_t& code_point) {
  if (i >= text.size()) return 0;
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  std::size_t length = 0;
  std::uint32_t value = 0;
  std::uint32_t smallest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1Fu;
    smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0Fu;
    smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07u;
    smallest = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3Fu);
  }
  // Rejects overlong, out-of-range and surrogate values: C0 80 decodes to 0, below smallest 0x80,
  // and ED A0 80 decodes to 0xD800.
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  code_point = value;
  return length;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t code_point = 0;
    const std::size_t length = utf8_sequence_length(text, i, code_point);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD; resynchronise on the next byte
      // Advancing one byte rather than the claimed length keeps later good bytes: a truncated E2
      // followed by 41 gives U+FFFD then A.
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace vantorel
