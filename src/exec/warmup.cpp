#include "exec/warmup.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>

#include "exec/clock.hpp"

namespace vantorel {

namespace {

std::atomic<bool> warmup_performed{false};

std::string fixed2(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

// Nanoseconds after `now` for a whole-second duration, clamped to the clock's range.
std::int64_t deadline_after(std::int64_t now, std::int64_t seconds) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (seconds <= 0) return now;
  if (seconds > kMax / 1'000'000'000) return kMax;
  const std::int64_t span = seconds * 1'000'000'000;
  return now > kMax - span ? kMax : now + span;
}

void busy_loop_until(std::int64_t deadline) {
  // Volatile so that every step loads its operands and stores its result: the loop must
  // stay a serial chain that the optimiser can neither shorten nor drop.
  volatile double x = 1.0;
  volatile double a = 1.0000001;
  volatile double b = 0.9999999;
  while (clock_now_ns() < deadline) {
    for (int i = 0; i < 10'000; ++i) {
      x = a * x + b;
      x = b * x + a;
      x = a * x + b;
      x = b * x + a;
    }
  }
}

}  // namespace

bool rates_are_stable(const std::vector<double>& rates, double tolerance) {
  double sum = 0.0;
  for (double r : rates) sum += r;
  const double mean = sum / static_cast<double>(rates.size());
  // Written to fail for a NaN mean as well (empty list, or a NaN rate).
  if (!(mean > 0.0)) return false;
  for (double r : rates) {
    if (!(std::fabs(r - mean) / mean <= tolerance)) return false;
  }
  return true;
}

bool frequency_is_stable(std::uint32_t samples, double tolerance) {
  if (samples < 2) return true;
  std::vector<double> rates;
  rates.reserve(samples);
  for (std::uint32_t i = 0; i < samples; ++i) {
    rates.push_back(probe_fp_rate());
    sleep_seconds(0.1);
  }
  return rates_are_stable(rates, tolerance);
}

WarmupResult run_warmup(const WarmupConfig& config) {
  WarmupResult result;
  if (!config.enabled) {
    result.message = "Warmup disabled by configuration";
    return result;
  }
  const std::int64_t start = clock_now_ns();
  busy_loop_until(deadline_after(clock_now_ns(), config.duration_sec));

  bool stable = true;
  if (config.check_stability) {
    stable = frequency_is_stable(config.stability_samples, config.tolerance);
  }
  const double elapsed = elapsed_seconds(start, clock_now_ns());
  const double rate = probe_fp_rate();

  result.performed = true;
  result.duration_sec = elapsed;
  result.probe_rate = rate;
  result.stable = stable;
  result.message = "Warmup completed in " + fixed2(elapsed) + "s" +
                   (stable ? " (frequency stable)" : " (frequency may not be stable)");
  warmup_performed.store(true);
  return result;
}

std::string warmup_summary_text(const WarmupResult& result) {
  if (!result.performed) return "Warmup: No";
  std::string text = "Warmup: Yes (" + fixed2(result.duration_sec) + "s)";
  if (result.stable) text += " [stable]";
  return text;
}

bool warmup_was_performed() { return warmup_performed.load(); }

}  // namespace vantorel
