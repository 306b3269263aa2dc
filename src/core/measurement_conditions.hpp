#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vantorel {

// How much of its processors' time a timed phase really had: what other work and the
// hypervisor took from the processors the phase ran on, between its first and last reading.
struct PhaseLoad {
  bool known = false;            // false: the counters could not be read or did not advance
  std::uint32_t processors = 0;  // processors the figures cover
  double others_share = 0.0;     // 0..1 of those processors' time used by other work
  double steal_share = 0.0;      // 0..1 of it taken by the hypervisor
};

// The conditions of one timed phase (a compute test, an element type, a cache level).
struct PhaseConditions {
  std::string phase;  // the name the reports give the phase: "Single-Core", "FP64", "L2", ...
  PhaseLoad load{};
  // Core clock right before and right after the phase; 0 where the phase does not measure it.
  double clock_before_mhz = 0.0;
  double clock_after_mhz = 0.0;
  // (slowest - fastest) / median of the repeats; negative when there were fewer than two.
  double spread = -1.0;
};

}  // namespace vantorel

namespace vantorel {

// What makes a phase's figure doubtful, from its conditions; limits inclusive.
inline constexpr double kOthersShareLimit = 0.10;
inline constexpr double kStealShareLimit = 0.05;
inline constexpr double kClockDropLimit = 0.10;
inline constexpr double kSpreadLimit = 0.10;

struct Disturbance {
  bool others = false;  // other work used >= 10% of the phase's processors' time
  bool steal = false;   // the hypervisor took >= 5%
  bool clock = false;   // the core clock after the phase >= 10% below the one before it
  bool spread = false;  // the repeats spread >= 10% around their median
  bool any() const { return others || steal || clock || spread; }
};

// Pure.
Disturbance disturbance_of(const PhaseConditions& phase);
// after / before; 0 when either clock is unknown. Pure.
double clock_ratio(const PhaseConditions& phase);
// (largest - smallest) / median; -1 for fewer than two values or a median not above 0. Pure.
double repeat_spread(const std::vector<double>& times);

}  // namespace vantorel
