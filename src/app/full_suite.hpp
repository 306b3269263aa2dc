#pragma once
#include <cstdint>
#include <string>

#include "core/run_config.hpp"

namespace vantorel {

// The warning written before the suite's first question when JSON or CSV output was asked
// for, which the suite does not produce; empty for text output.
std::string full_suite_format_warning(const BenchConfig& config);

// The two-score box of the end of the suite; with `color` the labels and values carry the
// terminal colour sequences, without it the box is plain text.
std::string format_score_box(std::int32_t st_score, std::int32_t mt_score, bool color);

}  // namespace vantorel
