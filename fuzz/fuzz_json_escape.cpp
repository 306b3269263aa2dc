// The escaped text between quotes is one JSON string equal to the input. The parser only
// takes UTF-8, and bytes of 0x80 and above pass through unescaped, so those inputs are
// checked only for the absence of raw control bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_escape.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string escaped = vantorel::json_escape(input);
  for (const char ch : escaped) {
    if (static_cast<unsigned char>(ch) < 0x20) std::abort();
  }
  const nlohmann::json parsed =
      nlohmann::json::parse("\"" + escaped + "\"", nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    bool ascii = true;
    for (const char ch : input) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    if (ascii) std::abort();  // only non-UTF-8 input may be refused by the parser
    return 0;
  }
  if (!parsed.is_string() || parsed.get<std::string>() != input) std::abort();
  return 0;
}
