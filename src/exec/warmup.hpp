#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vantorel {

struct WarmupConfig {
  std::int64_t duration_sec = 2;
  bool enabled = true;
  bool check_stability = true;
  std::uint32_t stability_samples = 3;
  double tolerance = 0.05;
};

struct WarmupResult {
  bool performed = false;
  double duration_sec = 0.0;
  double probe_rate = 0.0;
  bool stable = false;
  std::string message = "Not performed";
};

// Busy floating-point loop on the calling thread for `duration_sec` whole seconds, then the
// optional stability test and one probe. Sets the process-wide flag when it ran.
WarmupResult run_warmup(const WarmupConfig& config);
// Times `samples` probes 100 ms apart; fewer than two samples count as stable.
bool frequency_is_stable(std::uint32_t samples, double tolerance);
// The decision of frequency_is_stable over measured rates: every rate within `tolerance`
// (relative, inclusive) of their mean, and the mean positive. An empty list is not stable.
bool rates_are_stable(const std::vector<double>& rates, double tolerance);
std::string warmup_summary_text(const WarmupResult& result);
bool warmup_was_performed();

}  // namespace vantorel
