#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace vantorel {

// Monotonic clock in nanoseconds from an arbitrary origin.
std::int64_t clock_now_ns();
double elapsed_seconds(std::int64_t start_ns, std::int64_t end_ns);
// Blocks until at least `seconds` have passed on the monotonic clock.
void sleep_seconds(double seconds);

// Milliseconds to sleep for `remaining_ns` (> 0) left before a deadline: rounded up to a whole
// millisecond, at most one day (86,400,000 ms) per sleep.
std::int64_t sleep_chunk_ms(double remaining_ns);
// The deadline loop of sleep_seconds over the given clock and sleep, so that tests can drive
// it with a simulated clock.
void sleep_seconds_on(double seconds, const std::function<std::int64_t()>& now_ns,
                      const std::function<void(std::int64_t)>& sleep_ms);

double mean_of(const std::vector<double>& values);
double min_of(const std::vector<double>& values);
double max_of(const std::vector<double>& values);
// Population standard deviation; 0 for fewer than two entries.
double stddev_of(const std::vector<double>& values);

// Operations per second of a serial chain of separate multiplies and adds.
double probe_fp_rate();
// operations / seconds, or 0 when no time has passed.
double rate_per_second(double operations, double seconds);

}  // namespace vantorel
