#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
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
// The same over the sysfs/procfs tree under `root`. First positive source wins: the
// largest scaling_cur_freq of the online CPUs, the largest "cpu MHz" of /proc/cpuinfo
// when the kernel measures it (flag aperfmperf), cpu0's cpuinfo_max_freq.
double sample_frequency_mhz(const std::string& root);
// Largest "cpu MHz" of a /proc/cpuinfo text whose flags list aperfmperf; 0 otherwise,
// since without it the kernel prints the fixed TSC rate.
double cpuinfo_frequency_mhz(const std::string& cpuinfo);

// One reading in MHz; readings that are not positive are not counted.
using FrequencyReader = std::function<double()>;

// Samples in a background thread. start() and stop() may be called from any thread;
// stop() returns within one reading, and readings are never closer than the interval.
class FrequencySampler {
 public:
  FrequencySampler() = default;
  explicit FrequencySampler(FrequencyReader reader) : reader_(std::move(reader)) {}
  ~FrequencySampler();
  FrequencySampler(const FrequencySampler&) = delete;
  FrequencySampler& operator=(const FrequencySampler&) = delete;

  // Throws std::system_error when the thread cannot be started.
  void start(std::uint64_t interval_ms);
  void stop();
  FrequencyStats stats() const;

 private:
  void run(std::uint64_t interval_ms);

  FrequencyReader reader_ = [] { return sample_frequency_mhz(); };
  double total_ = 0.0;
  double min_ = 1e9;
  double max_ = 0.0;
  std::uint32_t count_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
  // Guards the accumulators; the sampling thread also waits on it between readings.
  mutable std::mutex lock_;
  std::condition_variable wake_;
  // Serialises start() and stop(); the sampling thread never takes it.
  std::mutex control_;
};

}  // namespace vantorel
