/*
 * Renders two kinds of inline SVG chart as strings: horizontal bar charts, and histograms with the
 * binning that feeds them. make_histogram picks a bin width of 1, 2 or 5 times a power of ten and
 * counts the finite values into it. histogram_svg then draws those counts scaled to the tallest
 * bin. Both drawers write into an Html builder: fixed markup goes through raw(), and labels and
 * titles through text() or element(). They share a 400-unit-wide viewBox whose height follows the
 * content, with every coordinate written by units() to one decimal.
 */
#include "server/pages/charts.hpp"

#include <algorithm>
#include <cmath>

#include "server/pages/html.hpp"

namespace vantorel {
namespace {

// Geometry in SVG user units; the CSS scales the drawing to the column width.
constexpr double kChartWidth = 400.0;
constexpr double kPlotWidth = 300.0;  // the rest holds the value text after the longest bar
// Each bar takes one row of label, bar and gap, 14 + 14 + 8 = 36 units, so five bars give a
// drawing 180 units tall.
constexpr double kLabelHeight = 14.0;
constexpr double kBarHeight = 14.0;
constexpr double kRowGap = 8.0;

// Coordinates go through page_number, so the decimal separator in the viewBox and attributes does
// not follow the C locale.
std::string units(double value) { return page_number(value, 1); }

}  // namespace

std::string bar_chart_svg(const std::vector<ChartBar>& bars, std::string_view title) {
  // The scale starts at zero, so negative values never become the scale. When no value is
  // positive, largest stays 0 and no bar is drawn.
  double largest = 0.0;
  for (const ChartBar& bar : bars) {
    if (std::isfinite(bar.value)) largest = std::max(largest, bar.value);
  }
  const double row = kLabelHeight + kBarHeight + kRowGap;
  // An empty list still gets one row of height, so the viewBox is never zero tall.
  const double height = std::max(row * static_cast<double>(bars.size()), row);
  Html svg;
  svg.raw("<svg class=\"chart bars\" role=\"img\" viewBox=\"0 0 ")
      .raw(units(kChartWidth))
      .raw(" ")
      .raw(units(height))
      .raw("\" xmlns=\"http://www.w3.org/2000/svg\">");
  svg.element("title", "", title);
  double y = 0.0;
  for (const ChartBar& bar : bars) {
    // A bar needs a finite positive value and a positive scale. Otherwise only the label and the
    // value text are written, and the value text then starts at x = 4.
    const bool drawn = std::isfinite(bar.value) && bar.value > 0.0 && largest > 0.0;
    // The length is proportional to the largest value and is at least one unit. With largest 2000,
    // a value of 1000 gives 150 units and a value of 1 gives max(1, 0.15) = 1.
    const double length = drawn ? std::max(1.0, kPlotWidth * bar.value / largest) : 0.0;
    // css_class is escaped as attribute text inside the class value; the stylesheet colours bars
    // by it.
    svg.raw("<g class=\"bar ").text(bar.css_class).raw("\">");
    // Baselines sit 3 units above the bottom of their band. The label is at y + 11, and the value
    // at y + 25 beside a bar that spans y + 14 to y + 28.
    svg.raw("<text class=\"label\" x=\"0\" y=\"")
        .raw(units(y + kLabelHeight - 3.0))
        .raw("\">")
        .text(bar.label)
        .raw("</text>");
    if (drawn) {
      svg.raw("<rect x=\"0\" y=\"")
          .raw(units(y + kLabelHeight))
          .raw("\" width=\"")
          .raw(units(length))
          .raw("\" height=\"")
          .raw(units(kBarHeight))
          .raw("\"></rect>");
    }
    // The value text begins 4 units past the bar's end. For the longest bar that is x = 304,
    // inside the 100 units kChartWidth leaves beyond kPlotWidth.
    svg.raw("<text class=\"value\" x=\"")
        .raw(units(length + 4.0))
        .raw("\" y=\"")
        .raw(units(y + kLabelHeight + kBarHeight - 3.0))
        .raw("\">")
        .text(bar.value_text)
        .raw("</text></g>");
    y += row;
  }
  svg.raw("</svg>");
  return svg.take();
}

// Scans the finite values for their range, then tries widths 1, 2, 5, 10, 20, 50 and so on,
// starting from the power of ten just below range / max_bins. It takes the first width whose
// aligned bins number at most max_bins. For low 812, high 1930 and 20 bins: decade 10; widths 10,
// 20 and 50 need 113, 57 and 23 bins; width 100 starts at 800 and needs 12, so it is chosen.
Histogram make_histogram(const std::vector<double>& values, std::size_t max_bins) {
  Histogram histogram;
  double low = 0.0, high = 0.0;
  bool any = false;
  for (const double v : values) {
    if (!std::isfinite(v)) continue;
    low = any ? std::min(low, v) : v;
    high = any ? std::max(high, v) : v;
    any = true;
  }
  // With no finite value the default histogram, which has no counts, is returned. histogram_svg
  // then draws only the axis.
  if (!any) return histogram;
  // A max_bins of 0 is treated as 1.
  max_bins = std::max<std::size_t>(max_bins, 1);
  // Smallest 1-2-5 width whose bins, aligned to multiples of it, cover [low, high].
  const auto bins_for = [&](double width) {
    const double start = std::floor(low / width) * width;
    // Counts bins from the aligned start through the bin that holds high: floor((high - start) /
    // width) + 1.
    return static_cast<double>(std::floor((high - start) / width)) + 1.0;
  };
  // The range is taken as at least 1, so a set of equal values still has a defined logarithm.
  double decade = std::pow(
      10.0, std::floor(std::log10(std::max(high - low, 1.0) / static_cast<double>(max_bins))));
  // Widths never drop below 1. Values that all equal 1500 give one bin, [1500, 1501).
  decade = std::max(decade, 1.0);
  static constexpr double kSteps[] = {1.0, 2.0, 5.0};
  double chosen = decade;
  for (std::size_t step = 0;; ++step) {
    // kSteps cycles through 1, 2 and 5, and the decade rises tenfold after each 5, so the widths
    // tried only grow.
    chosen = decade * kSteps[step % 3];
    if (bins_for(chosen) <= static_cast<double>(max_bins)) break;
    if (step % 3 == 2) decade *= 10.0;
  }
  histogram.width = chosen;
  // The start is a multiple of the width at or below low, so bin edges fall on round numbers such
  // as 800, 900 and 1000.
  histogram.start = std::floor(low / chosen) * chosen;
  histogram.counts.assign(static_cast<std::size_t>(bins_for(chosen)), 0);
  for (const double v : values) {
    if (!std::isfinite(v)) continue;
    // A value's bin is its offset from start in whole widths. At width 100 from 800, the value
    // 1460 lands in bin 6.
    auto bin = static_cast<std::size_t>(std::floor((v - histogram.start) / chosen));
    // Keeps a value that floating-point rounding would carry past the last edge inside the last
    // bin.
    bin = std::min(bin, histogram.counts.size() - 1);
    ++histogram.counts[bin];
  }
  return histogram;
}

// The plot spans x 30 to 390 and y 16 to 136, leaving 30 units below the axis for edge and marker
// labels. Bars are scaled so the tallest bin is 120 units high.
std::string histogram_svg(const Histogram& histogram, std::string_view title, double marker,
                          std::string_view marker_label) {
  constexpr double kPlotLeft = 30.0, kPlotTop = 16.0, kPlotHeight = 120.0;
  constexpr double kPlotRight = kChartWidth - 10.0;
  const double height = kPlotTop + kPlotHeight + 30.0;
  const std::size_t bins = histogram.counts.size();
  std::int64_t tallest = 0;
  for (const std::int64_t c : histogram.counts) tallest = std::max(tallest, c);

  Html svg;
  svg.raw("<svg class=\"chart histogram\" role=\"img\" viewBox=\"0 0 ")
      .raw(units(kChartWidth))
      .raw(" ")
      .raw(units(height))
      .raw("\" xmlns=\"http://www.w3.org/2000/svg\">");
  svg.element("title", "", title);
  const double base = kPlotTop + kPlotHeight;
  svg.raw("<line class=\"axis\" x1=\"")
      .raw(units(kPlotLeft))
      .raw("\" y1=\"")
      .raw(units(base))
      .raw("\" x2=\"")
      .raw(units(kPlotRight))
      .raw("\" y2=\"")
      .raw(units(base))
      .raw("\"></line>");
  // With no bins, or only zero counts, there is nothing to scale by, and only the axis is drawn.
  if (bins == 0 || tallest == 0) {
    svg.raw("</svg>");
    return svg.take();
  }
  // Each bin gets an equal slot of the 360-unit plot; 12 bins give 30 units each.
  const double slot = (kPlotRight - kPlotLeft) / static_cast<double>(bins);
  // Label every bin edge when there is room, else every second or fifth.
  const std::size_t label_every = bins <= 10 ? 1 : (bins <= 20 ? 2 : 5);
  for (std::size_t i = 0; i < bins; ++i) {
    const double x = kPlotLeft + slot * static_cast<double>(i);
    // Height is the count's share of the tallest bin. A count of 3 against a tallest of 12 gives
    // 30 units.
    const double h =
        kPlotHeight * static_cast<double>(histogram.counts[i]) / static_cast<double>(tallest);
    const double lower = histogram.start + histogram.width * static_cast<double>(i);
    // Each bin's group carries a title tooltip with its range and count, such as "800 to 900: 3".
    // It is written even when the count is zero and no bar is drawn.
    svg.raw("<g class=\"bin\"><title>")
        .text(page_number(lower, 0) + " to " + page_number(lower + histogram.width, 0) + ": " +
              page_integer(histogram.counts[i]))
        .raw("</title>");
    if (histogram.counts[i] > 0) {
      // Bars are inset one unit on each side of their slot, so neighbours stay apart, and stay at
      // least one unit wide when slots are narrow.
      svg.raw("<rect x=\"")
          .raw(units(x + 1.0))
          .raw("\" y=\"")
          .raw(units(base - h))
          .raw("\" width=\"")
          .raw(units(std::max(slot - 2.0, 1.0)))
          .raw("\" height=\"")
          .raw(units(h))
          .raw("\"></rect>");
      svg.raw("<text class=\"count\" x=\"")
          .raw(units(x + slot / 2.0))
          .raw("\" y=\"")
          .raw(units(base - h - 3.0))
          .raw("\">")
          .text(page_integer(histogram.counts[i]))
          .raw("</text>");
    }
    svg.raw("</g>");
    // Only lower edges are labelled, starting with the first bin. With 12 bins every second edge
    // gets a label.
    if (i % label_every == 0) {
      svg.raw("<text class=\"edge\" x=\"")
          .raw(units(x))
          .raw("\" y=\"")
          .raw(units(base + 14.0))
          .raw("\">")
          .text(page_number(lower, 0))
          .raw("</text>");
    }
  }
  const double end = histogram.start + histogram.width * static_cast<double>(bins);
  // The marker is drawn only for a finite value within [start, end]. A caller passes NaN when
  // there is no marker.
  if (std::isfinite(marker) && marker >= histogram.start && marker <= end) {
    // Maps the marker's offset, counted in bin widths, onto slots. A median of 1460 with start
    // 800, width 100 and 30-unit slots gives 30 + 6.6 × 30 = 228.
    const double x = kPlotLeft + (marker - histogram.start) / histogram.width * slot;
    svg.raw("<line class=\"marker\" x1=\"")
        .raw(units(x))
        .raw("\" y1=\"")
        .raw(units(kPlotTop - 4.0))
        .raw("\" x2=\"")
        .raw(units(x))
        .raw("\" y2=\"")
        .raw(units(base))
        .raw("\"></line>");
    // The marker label sits at base + 26, below the edge labels at base + 14, so the two rows do
    // not overlap.
    svg.raw("<text class=\"marker-label\" x=\"")
        .raw(units(x))
        .raw("\" y=\"")
        .raw(units(base + 26.0))
        .raw("\">")
        .text(marker_label)
        .raw("</text>");
  }
  svg.raw("</svg>");
  return svg.take();
}

}  // namespace vantorel
