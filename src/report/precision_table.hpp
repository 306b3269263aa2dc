#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "bench/precision_bench.hpp"

namespace vantorel {

// `text` centred in `width` (the odd space goes right); unchanged when it does not fit.
std::string center_text(const std::string& text, std::size_t width);

// The side-by-side table of every measured element type, the fastest row highlighted
// when colour is allowed here, by the comparison and by supports_color().
std::string format_precision_table(const PrecisionComparison& comparison, bool use_color);
// The same, asking `color_supported` instead of supports_color(); it is consulted only
// when both flags allow colour and there is something to show.
std::string format_precision_table(const PrecisionComparison& comparison, bool use_color,
                                   const std::function<bool()>& color_supported);

}  // namespace vantorel
