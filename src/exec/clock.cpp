#include "exec/clock.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace vantorel {

namespace {

constexpr double kOneDayNs = 8.64e13;
constexpr std::int64_t kOneDayMs = 86'400'000;

}  // namespace

std::int64_t clock_now_ns() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

double elapsed_seconds(std::int64_t start_ns, std::int64_t end_ns) {
  // Subtracting before the conversion keeps nanoseconds that a double reading would round away.
  return static_cast<double>(end_ns - start_ns) / 1e9;
}

std::int64_t sleep_chunk_ms(double remaining_ns) {
  if (remaining_ns > kOneDayNs) return kOneDayMs;
  const auto whole = static_cast<std::int64_t>(remaining_ns / 1e6);
  return static_cast<double>(whole) * 1e6 < remaining_ns ? whole + 1 : whole;
}

void sleep_seconds_on(double seconds, const std::function<std::int64_t()>& now_ns,
                      const std::function<void(std::int64_t)>& sleep_ms) {
  // Also refuses NaN; nothing to wait for, so the clock is not even read.
  if (!(seconds > 0.0)) return;
  const double start = static_cast<double>(now_ns());
  constexpr double kLargest = std::numeric_limits<double>::max();
  const double span = seconds * 1e9;
  const double deadline = start < kLargest - span ? start + span : kLargest;
  for (;;) {
    const double reading = static_cast<double>(now_ns());
    if (deadline <= reading) return;
    sleep_ms(sleep_chunk_ms(deadline - reading));
  }
}

void sleep_seconds(double seconds) {
  sleep_seconds_on(seconds, clock_now_ns, [](std::int64_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  });
}

double mean_of(const std::vector<double>& values) {
  if (values.empty()) return 0.0;
  double sum = 0.0;
  for (const double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

double min_of(const std::vector<double>& values) {
  if (values.empty()) return 0.0;
  return *std::min_element(values.begin(), values.end());
}

double max_of(const std::vector<double>& values) {
  if (values.empty()) return 0.0;
  return *std::max_element(values.begin(), values.end());
}

double stddev_of(const std::vector<double>& values) {
  if (values.size() < 2) return 0.0;
  const double mean = mean_of(values);
  double squares = 0.0;
  for (const double v : values) squares += (v - mean) * (v - mean);
  return std::sqrt(squares / static_cast<double>(values.size()));
}

double rate_per_second(double operations, double seconds) {
  return seconds > 0.0 ? operations / seconds : 0.0;
}

double probe_fp_rate() {
  // Volatile operands: every step loads its inputs and stores its result, so the optimiser can
  // neither keep the chain in registers nor fold it; -ffp-contract=off keeps multiply and add
  // apart.
  volatile double x = 1.0;
  volatile double a = 1.0000001;
  volatile double b = 0.9999999;
  constexpr int kOuter = 1000;
  constexpr int kInner = 1000;
  const std::int64_t start = clock_now_ns();
  for (int i = 0; i < kOuter; ++i) {
    for (int j = 0; j < kInner; ++j) {
      x = a * x + b;
      x = b * x + a;
    }
  }
  const std::int64_t end = clock_now_ns();
  constexpr double kOperations = 2.0 * kOuter * kInner;
  return rate_per_second(kOperations, elapsed_seconds(start, end));
}

}  // namespace vantorel
