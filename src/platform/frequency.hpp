#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vantorel {

struct FrequencyStats {
  double min_mhz = 0.0;
  double max_mhz = 0.0;
  double avg_mhz = 0.0;
  std::uint32_t samples = 0;
  bool valid = false;
};

// Current frequency in MHz, 0 when no source gives one. Safe from any thread.
double sample_frequency_mhz();

class FrequencySampler {
 public:
  FrequencySampler() = default;
  ~FrequencySampler();
  FrequencySampler(const FrequencySampler&) = delete;
  FrequencySampler& operator=(const FrequencySampler&) = delete;

  void start(std::uint64_t interval_ms);
  void stop();
  FrequencyStats stats() const;

 private:
  double total_ = 0.0;
  double min_ = 1e9;
  double max_ = 0.0;
  std::uint32_t count_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
  mutable std::mutex lock_;
};

}  // namespace vantorel
