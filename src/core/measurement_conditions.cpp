/*
 * Judges whether a timed phase's figure is doubtful, from its load shares, the clock ratio across
 * the phase and the spread of its repeat times.
 */
#include "core/measurement_conditions.hpp"

#include <algorithm>

namespace vantorel {

double clock_ratio(const PhaseConditions& phase) {
  // Negated comparisons make a NaN clock count as unknown too.
  if (!(phase.clock_before_mhz > 0.0) || !(phase.clock_after_mhz > 0.0)) return 0.0;
  return phase.clock_after_mhz / phase.clock_before_mhz;
}

double repeat_spread(const std::vector<double>& times) {
  if (times.size() < 2) return -1.0;
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  // Example: times 3, 1, 2, 4 sort to 1, 2, 3, 4; the median is 2.5 and the spread is (4 - 1) /
  // 2.5 = 1.2.
  const double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
  if (!(median > 0.0)) return -1.0;
  return (sorted.back() - sorted.front()) / median;
}

Disturbance disturbance_of(const PhaseConditions& phase) {
  Disturbance d;
  if (phase.load.known) {
    d.others = phase.load.others_share >= kOthersShareLimit;
    d.steal = phase.load.steal_share >= kStealShareLimit;
  }
  const double ratio = clock_ratio(phase);
  // An unknown clock (ratio 0) never raises the flag; a ratio of 0.9 does.
  d.clock = ratio > 0.0 && ratio <= 1.0 - kClockDropLimit;
  d.spread = phase.spread >= kSpreadLimit;
  return d;
}

}  // namespace vantorel
