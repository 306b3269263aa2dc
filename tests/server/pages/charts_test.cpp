/*
 * Checks the SVG chart builders by reading the markup they emit. Bar widths taken from rect
 * elements must stay proportional to the values, and histograms must use 1-2-5 bin widths whose
 * bins hold every finite value. The histogram drawing must have one bar per non-empty bin and
 * leave out the marker for a value far outside the bins.
 */
#include "server/pages/charts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

namespace vantorel {
namespace {

// Collects the width attribute of each rect tag as a number; a chart without rect elements yields
// an empty list.
std::vector<double> rect_widths(const std::string& svg) {
  std::vector<double> widths;
  const std::regex rect("<rect [^>]*width=\"([0-9.]+)\"");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), rect); it != std::sregex_iterator();
       ++it) {
    widths.push_back(std::stod((*it)[1]));
  }
  return widths;
}

TEST(BarChart, BarLengthsFollowTheValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string svg = bar_chart_svg({{"a", 2000.0, "2000", "self"},
                                         {"b", 1000.0, "1000", "reference"},
                                         {"c", 500.0, "500", "median"},
                                         {"zero", 0.0, "0", "self"},
                                         {"negative", -5.0, "-5", "self"},
                                         {"nan", nan, "-", "self"}},
                                        "title");
  const std::vector<double> widths = rect_widths(svg);
  ASSERT_EQ(widths.size(), 3u);  // zero, negative and NaN draw no bar
  // Values 2000, 1000 and 500 halve each time, so the widths must halve too: bars scale linearly
  // from zero.
  EXPECT_DOUBLE_EQ(widths[0], 2.0 * widths[1]);
  EXPECT_DOUBLE_EQ(widths[1], 2.0 * widths[2]);
  EXPECT_NE(svg.find("<g class=\"bar reference\">"), std::string::npos);
  // Every label is drawn, bar or not.
  for (const char* label : {">a<", ">b<", ">c<", ">zero<", ">negative<", ">nan<"}) {
    EXPECT_NE(svg.find(label), std::string::npos) << label;
  }
  // An empty chart draws no bars.
  EXPECT_TRUE(rect_widths(bar_chart_svg({}, "empty")).empty());
}

TEST(Histogram, BinsCoverEveryValueWithRoundWidths) {
  // Covered: a narrow range, a single value, equal values with no spread, small integers, a
  // negative and a wide range, and a NaN among finite values.
  const std::vector<std::vector<double>> sets = {
      {1000.0, 1010.0, 1990.0}, {5.0},
      {700.0, 700.0, 700.0},    {0.0, 1.0, 2.0, 3.0},
      {-250.0, 40.0, 12345.0},  {100.0, std::numeric_limits<double>::quiet_NaN(), 101.0},
  };
  for (const auto& values : sets) {
    SCOPED_TRACE(values.front());
    const Histogram h = make_histogram(values, 20);
    ASSERT_FALSE(h.counts.empty());
    EXPECT_LE(h.counts.size(), 20u);
    // Width 1, 2 or 5 times a power of ten; start a multiple of the width.
    const double mantissa = h.width / std::pow(10.0, std::floor(std::log10(h.width)));
    EXPECT_TRUE(std::abs(mantissa - 1.0) < 1e-9 || std::abs(mantissa - 2.0) < 1e-9 ||
                std::abs(mantissa - 5.0) < 1e-9)
        << h.width;
    EXPECT_DOUBLE_EQ(std::fmod(h.start, h.width), 0.0);
    std::int64_t total = 0;
    for (const auto c : h.counts) total += c;
    std::int64_t finite = 0;
    for (const double v : values) {
      if (!std::isfinite(v)) continue;
      ++finite;
      // A value's bin is found by flooring its distance from the start in widths, and that bin
      // must exist and be counted.
      const auto bin = static_cast<std::size_t>(std::floor((v - h.start) / h.width));
      ASSERT_LT(bin, h.counts.size()) << v;
      EXPECT_GT(h.counts[bin], 0) << v;
    }
    // The counts add up to the finite values alone, so NaN is left out of every bin.
    EXPECT_EQ(total, finite);
  }
  const Histogram wide = make_histogram({1000.0, 1010.0, 1990.0}, 20);
  // The range 1000 to 1990 is 990, which needs at least 49.5 per bin in 20 bins; the expected 50
  // is the next 1-2-5 width, starting at 1000.
  EXPECT_EQ(wide.width, 50.0);
  EXPECT_EQ(wide.start, 1000.0);
  EXPECT_TRUE(make_histogram({}, 20).counts.empty());
}

TEST(Histogram, SvgDrawsOneBarPerFilledBinAndTheMarker) {
  const Histogram h = make_histogram({1000.0, 1010.0, 1200.0, 1990.0}, 20);
  // The marker value 1100 lies inside the bins, so a marker and its label are drawn.
  const std::string svg = histogram_svg(h, "scores", 1100.0, "median 1100");
  std::size_t filled = 0;
  for (const auto c : h.counts) filled += c > 0 ? 1 : 0;
  EXPECT_EQ(rect_widths(svg).size(), filled);
  EXPECT_NE(svg.find("class=\"marker\""), std::string::npos);
  EXPECT_NE(svg.find(">median 1100<"), std::string::npos);
  const std::string outside = histogram_svg(h, "scores", 99999.0, "far");
  EXPECT_EQ(outside.find("class=\"marker\""), std::string::npos);
}

}  // namespace
}  // namespace vantorel
