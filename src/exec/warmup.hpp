#pragma once
#include <cstdint>
#include <string>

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

WarmupResult run_warmup(const WarmupConfig& config);
bool frequency_is_stable(std::uint32_t samples, double tolerance);
std::string warmup_summary_text(const WarmupResult& result);
bool warmup_was_performed();

}  // namespace vantorel
