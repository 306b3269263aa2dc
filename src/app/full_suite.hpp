#pragma once
#include <cstdint>
#include <string>

namespace vantorel {

// The two-score box of the end of the suite; with `color` the labels and values carry the
// terminal colour sequences, without it the box is plain text.
std::string format_score_box(std::int32_t st_score, std::int32_t mt_score, bool color);

}  // namespace vantorel
