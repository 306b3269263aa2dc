#pragma once
#include <cstdint>
#include <vector>

namespace vantorel {

// Monotonic clock in nanoseconds from an arbitrary origin.
std::int64_t clock_now_ns();
double elapsed_seconds(std::int64_t start_ns, std::int64_t end_ns);
// Blocks until at least `seconds` have passed on the monotonic clock.
void sleep_seconds(double seconds);

double mean_of(const std::vector<double>& values);
double min_of(const std::vector<double>& values);
double max_of(const std::vector<double>& values);
// Population standard deviation; 0 for fewer than two entries.
double stddev_of(const std::vector<double>& values);

// Operations per second of a serial chain of separate multiplies and adds.
double probe_fp_rate();

}  // namespace vantorel
