#pragma once
#include <string_view>

namespace vantorel {

// A stored text as the pages and the read API show it: without the blanks, tabs, line and
// page breaks at either end that some processors carry in their model names. The database
// and the stored document keep the text as it was sent, and links and filters use that.
inline std::string_view shown_text(std::string_view stored) {
  constexpr std::string_view kWhitespace = " \t\n\v\f\r";
  const std::size_t first = stored.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  return stored.substr(first, stored.find_last_not_of(kWhitespace) - first + 1);
}

}  // namespace vantorel
