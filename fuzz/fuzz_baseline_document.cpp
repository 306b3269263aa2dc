// The reader of baseline files and server answers never crashes, accepts only what a strict
// parser accepts (for ASCII input: bytes of 0x80 and above are passed through unchecked), and
// what it accepts either yields headline figures or is refused as another program's document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "report/json_reader.hpp"
#include "report/run_comparison.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  vantorel::JsonValue value;
  try {
    value = vantorel::parse_json(input);
  } catch (const vantorel::JsonParseError&) {
    return 0;
  }
  bool ascii = true;
  for (const char ch : input) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii && nlohmann::json::parse(input, nullptr, /*allow_exceptions=*/false).is_discarded()) {
    std::abort();
  }
  try {
    const vantorel::RunFigures figures = vantorel::headline_figures(value);
    (void)vantorel::format_comparison_json(vantorel::compare_with_baseline(figures, figures, 90));
  } catch (const std::invalid_argument&) {
  }
  try {
    (void)vantorel::model_summary_from_json(value);
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
