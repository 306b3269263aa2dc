#include "platform/frequency.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vantorel {

namespace {

// Keeps `now + interval` far from the clock's range (about 30 years).
constexpr std::uint64_t kMaxIntervalMs = 1'000'000'000'000ull;

}  // namespace

FrequencySampler::~FrequencySampler() { stop(); }

void FrequencySampler::start(std::uint64_t interval_ms) {
  std::lock_guard<std::mutex> control(control_);
  if (running_.load()) return;
  running_.store(true);
  try {
    thread_ = std::thread([this, interval_ms] { run(interval_ms); });
  } catch (...) {
    // Left set, the flag would make stop() join a thread that never existed.
    running_.store(false);
    throw;
  }
}

void FrequencySampler::stop() {
  std::lock_guard<std::mutex> control(control_);
  {
    // Cleared under the lock the thread waits with, so the wake-up cannot be lost
    // between its check of the flag and its wait.
    std::lock_guard<std::mutex> guard(lock_);
    running_.store(false);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

FrequencyStats FrequencySampler::stats() const {
  std::lock_guard<std::mutex> guard(lock_);
  FrequencyStats s;
  if (count_ > 0) {
    s.min_mhz = min_;
    s.max_mhz = max_;
    s.avg_mhz = total_ / count_;
    s.samples = count_;
    s.valid = true;
  }
  return s;
}

void FrequencySampler::run(std::uint64_t interval_ms) {
  const auto interval = std::chrono::milliseconds(std::min(interval_ms, kMaxIntervalMs));
  while (running_.load()) {
    double reading = 0.0;
    try {
      reading = reader_();
    } catch (...) {
      // An exception leaving this thread would end the process; a failed reading is 0.
    }
    std::unique_lock<std::mutex> guard(lock_);
    if (reading > 0.0 && std::isfinite(reading)) {
      total_ += reading;
      min_ = std::min(min_, reading);
      max_ = std::max(max_, reading);
      ++count_;
    }
    // The deadline is fixed before waiting: spurious wake-ups wait again, so readings
    // are never closer than the interval, while stop() ends the wait at once.
    const auto deadline = std::chrono::steady_clock::now() + interval;
    wake_.wait_until(guard, deadline, [this] { return !running_.load(); });
  }
}

}  // namespace vantorel
