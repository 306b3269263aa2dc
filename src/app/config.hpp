#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/run_config.hpp"

namespace vantorel {

// Never throws for bad input: problems end up in `valid` and `error_message`.
BenchConfig parse_command_line(int argc, const char* const* argv);
BenchMode parse_mode(const std::string& text);
PrecisionType parse_precision(const std::string& text);

// The help text, every line ended by a line break; print_usage writes it to standard output.
std::string usage_text(const std::string& program_name);
void print_usage(const std::string& program_name);
std::string version_string();

// Levenshtein distance: the fewest single-byte insertions, deletions and substitutions that
// turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The line printed under the error of a refused argument `arg`, or empty. `next` is the
// argument after it, nullptr when there is none. Pure.
// - A value option written with a space ("--mode" "compute"): "Did you mean --mode=compute?";
//   without a usable next argument the help's placeholder stands in ("--mode=MODE").
// - An option within edit distance 2 of one the help lists (the part before "=" compared):
//   "Did you mean --threads=4?", the value kept.
// - A results URL the client cannot use: the URL with "http://" in front when that makes it
//   usable, else the form it must take.
std::string option_error_hint(const std::string& arg, const char* next);

bool submission_allowed(const BenchConfig& config);
std::string submission_block_reason(const BenchConfig& config);

// Number conversions with the rules of std::stoi / std::stod and the messages
// "invalid stoi argument", "stoi argument out of range" (and the stoul / stod forms).
int string_to_int(const std::string& text);
double string_to_double(const std::string& text);
// std::stoul as it behaves with a 32-bit unsigned long: magnitudes above 4294967295 are out
// of range, and a leading minus negates modulo 2^32 ("-1" reads 4294967295).
std::uint32_t string_to_ulong32(const std::string& text);

}  // namespace vantorel
