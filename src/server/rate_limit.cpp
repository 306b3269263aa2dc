/*
 * Refills a client's bucket lazily when it next asks, by the time since its last request, and
 * spends one token per allowed request; about once a minute, buckets that would be full are
 * dropped.
 */
#include "server/rate_limit.hpp"

#include <algorithm>

namespace vantorel {

bool RateLimiter::allow(const std::string& client, Clock::time_point now) {
  if (!enabled()) return true;
  std::lock_guard lock(mutex_);
  if (now - last_prune_ > std::chrono::seconds(60)) prune(now);
  auto [it, inserted] = buckets_.try_emplace(client, Bucket{burst_, now});
  Bucket& bucket = it->second;
  if (!inserted) {
    const double elapsed = std::chrono::duration<double>(now - bucket.updated).count();
    // With burst 5 and 2 per second, 0.5 tokens plus 0.75 s give 2; a backward clock adds none.
    bucket.tokens = std::min(burst_, bucket.tokens + std::max(0.0, elapsed) * per_second_);
    bucket.updated = now;
  }
  if (bucket.tokens < 1.0) return false;
  bucket.tokens -= 1.0;
  return true;
}

void RateLimiter::prune(Clock::time_point now) {
  last_prune_ = now;
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    const double elapsed = std::chrono::duration<double>(now - it->second.updated).count();
    if (it->second.tokens + elapsed * per_second_ >= burst_) {
      it = buckets_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace vantorel
