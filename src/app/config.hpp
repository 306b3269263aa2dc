#pragma once
#include <cstdint>
#include <string>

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
