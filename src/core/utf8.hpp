#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

// Length of the well-formed UTF-8 sequence that starts at text[i] (1 to 4), with its code
// point; 0 for a stray, truncated, overlong or surrogate sequence.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i, std::uint32_t& code_point);

// `text` with every byte that starts no well-formed UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

}  // namespace vantorel
