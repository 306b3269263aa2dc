#pragma once
#include <cstddef>
#include <functional>
#include <string>

namespace vantorel {

// ANSI sequences around a highlighted text.
inline constexpr const char* kColorGreen = "\x1b[32m";
inline constexpr const char* kColorReset = "\x1b[0m";

// `value` in fixed notation with `decimals` digits after the point.
std::string format_fixed(double value, int decimals);

// "12.35 GFLOPS": fixed, 2 decimals. The unit stays GFLOPS for integer types too.
std::string format_gflops(double gflops);
// "12.35 GB/s": fixed, 2 decimals.
std::string format_bandwidth(double gbs);
// Seconds in, "12.346 ms" out: fixed, 3 decimals.
std::string format_time_ms(double seconds);
// "12.35 MLUP/s": fixed, 2 decimals.
std::string format_mlups(double mlups);

// "| " + label left-aligned in label_width + "| " + value right-aligned in value_width + " |".
// Texts longer than their width are kept whole.
std::string format_row(const std::string& label, const std::string& value,
                       std::size_t label_width, std::size_t value_width);

// Returns the value of an environment variable, or nullptr when it is not set.
using EnvLookup = std::function<const char*(const char* name)>;

// The colour decision as a pure function of whether standard output is a terminal and
// of the environment: not a terminal → no; NO_COLOR non-empty → no; WT_SESSION or
// COLORTERM set → yes; TERM set and not "dumb" → yes; otherwise no.
bool color_decision(bool stdout_is_terminal, const EnvLookup& env);

// color_decision for this process: isatty(1) and getenv.
bool supports_color();

}  // namespace vantorel
