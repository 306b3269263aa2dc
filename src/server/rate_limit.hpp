#pragma once
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vantorel {

// A token bucket per client address: `burst` requests at once, then `per_second` on
// average. A rate of 0 lets everything through. Safe to call from many threads.
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  RateLimiter(double per_second, double burst) : per_second_(per_second), burst_(burst) {}

  bool enabled() const { return per_second_ > 0.0; }

  // True when `client` may make one more request at `now`, which uses one token.
  bool allow(const std::string& client, Clock::time_point now = Clock::now());

 private:
  struct Bucket {
    double tokens;
    Clock::time_point updated;
  };

  // Drops buckets that have refilled completely: they behave like new ones.
  void prune(Clock::time_point now);

  double per_second_;
  double burst_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
  Clock::time_point last_prune_{};
};

}  // namespace vantorel
