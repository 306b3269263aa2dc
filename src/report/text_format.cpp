/*
 * Provides the shared text helpers: fixed-decimal number formatting with units, the right-aligned
 * report row, and the choice of whether standard output gets colour.
 */
#include "report/text_format.hpp"

#include <unistd.h>

#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <string_view>

namespace vantorel {

std::string format_fixed(double value, int decimals) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(decimals) << value;
  return out.str();
}

std::string format_gflops(double gflops) { return format_fixed(gflops, 2) + " GFLOPS"; }

std::string format_bandwidth(double gbs) { return format_fixed(gbs, 2) + " GB/s"; }

// Seconds become milliseconds with three decimals; for example, 0.0025 gives "2.500 ms".
std::string format_time_ms(double seconds) { return format_fixed(seconds * 1000.0, 3) + " ms"; }

std::string format_mlups(double mlups) { return format_fixed(mlups, 2) + " MLUP/s"; }

std::string format_row(const std::string& label, const std::string& value,
                       std::size_t label_width, std::size_t value_width) {
  std::ostringstream out;
  out << "| " << std::left << std::setw(static_cast<int>(label_width)) << label << "| "
      << std::right << std::setw(static_cast<int>(value_width)) << value << " |";
  return out.str();
}

// The checks run in order. No terminal means no colour. A non-empty NO_COLOR turns colour off, but
// an empty one is ignored. WT_SESSION or COLORTERM set to anything turns it on. Otherwise TERM
// must be set and must not be "dumb".
bool color_decision(bool stdout_is_terminal, const EnvLookup& env) {
  if (!stdout_is_terminal) return false;
  const char* no_color = env("NO_COLOR");
  if (no_color != nullptr && no_color[0] != '\0') return false;
  if (env("WT_SESSION") != nullptr || env("COLORTERM") != nullptr) return true;
  const char* term = env("TERM");
  return term != nullptr && std::string_view(term) != "dumb";
}

bool supports_color() {
  // A POSIX terminal has no mode to switch on: the terminal check and the environment decide.
  return color_decision(isatty(STDOUT_FILENO) == 1,
                        [](const char* name) -> const char* { return std::getenv(name); });
}

}  // namespace vantorel
