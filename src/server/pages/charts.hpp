#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// One bar of a horizontal bar chart. `css_class` picks the colour ("self", "reference",
// "median"); `label` and `value_text` are escaped.
struct ChartBar {
  std::string label;
  double value = 0.0;
  std::string value_text;
  std::string css_class;
};

// Inline SVG: one labelled horizontal bar per entry, lengths proportional to the values
// (the largest fills the plot width; negative and non-finite values draw no bar).
std::string bar_chart_svg(const std::vector<ChartBar>& bars, std::string_view title);

// Equal-width bins over the values: the width is 1, 2 or 5 times a power of ten, chosen
// as the smallest that covers the values in at most `max_bins` bins, and `start` is a
// multiple of it.
struct Histogram {
  double start = 0.0;
  double width = 1.0;
  std::vector<std::int64_t> counts;
};
Histogram make_histogram(const std::vector<double>& values, std::size_t max_bins);

// Inline SVG of a histogram: one vertical bar per bin with its count, bin edges below.
// `marker`, when finite and inside the bins, is drawn as a vertical line labelled
// `marker_label` (the model's median, for instance).
std::string histogram_svg(const Histogram& histogram, std::string_view title, double marker,
                          std::string_view marker_label);

}  // namespace vantorel
