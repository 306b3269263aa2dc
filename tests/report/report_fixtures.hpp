/*
 * Shared helpers for the report tests: make_row builds a result row as the precision runner would,
 * and split_lines cuts report text into lines for per-line checks.
 */
#pragma once
#include <sstream>
#include <string>
#include <vector>

#include "bench/precision_bench.hpp"
#include "bench/precision_types.hpp"

namespace vantorel::test {

// A measured row as the precision runner hands it over.
inline PrecisionResult make_row(PrecisionType type, double time_min, double time_avg,
                                double gflops_avg, BenchMode mode = BenchMode::Compute) {
  PrecisionResult row;
  row.type = type;
  // Every row is marked FP16-emulated whatever its type, yet the JSON and CSV outputs only show
  // the mode on the FP16 row.
  row.fp16_emulated = true;
  row.info = precision_info(type);
  row.mode = mode;
  row.result.time_min = time_min;
  row.result.time_avg = time_avg;
  row.result.gflops_avg = gflops_avg;
  return row;
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace vantorel::test
