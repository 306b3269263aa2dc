/*
 * Tests FrequencySampler, which runs a background thread that calls an injected reader once per
 * interval and keeps the minimum, maximum and average of the positive, finite readings. It also
 * checks the one-shot machine reading and the parser for /proc/cpuinfo text. Script stands in for
 * the reader: it hands out scripted values and then zeros, records the time and thread of each
 * call, and lets the test block until n calls have happened. This gives exact sample counts
 * without fixed sleeps. The tests cover the statistics, repeated and concurrent start and stop,
 * the minimum gap between readings, and a stop that must not wait out the interval.
 */
#include "platform/frequency.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vantorel {
namespace {

using Clock = std::chrono::steady_clock;

// Readings handed out in order, then zeros; records when and on which thread it was asked.
struct Script {
  std::mutex lock;
  std::condition_variable called;
  std::vector<double> values;
  std::vector<Clock::time_point> times;
  std::set<std::thread::id> threads;

  double next() {
    std::lock_guard<std::mutex> guard(lock);
    // The index is the number of earlier calls, so values are handed out in order and any call
    // past the end returns 0.0.
    const std::size_t i = times.size();
    times.push_back(Clock::now());
    threads.insert(std::this_thread::get_id());
    // Notifying while the lock is held means wait_for_calls sees the new count as soon as it
    // wakes.
    called.notify_all();
    return i < values.size() ? values[i] : 0.0;
  }
  void wait_for_calls(std::size_t n) {
    std::unique_lock<std::mutex> guard(lock);
    called.wait(guard, [&] { return times.size() >= n; });
  }
};

FrequencyReader reader_of(const std::shared_ptr<Script>& script) {
  // The lambda owns a shared_ptr, so the Script stays alive for as long as the sampler holds its
  // reader.
  return [script] { return script->next(); };
}

TEST(FrequencySampler, StatisticsOfScriptedReadings) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<double> readings;
    FrequencyStats expected;
  };
  // Stats fields are min, max, average, sample count and valid. Worked example: from 0, 3000, -5,
  // NaN, infinity and 4000, only 3000 and 4000 count, giving min 3000, max 4000, average 3500 and
  // 2 samples.
  const Case cases[] = {
      {"three readings", {3000, 3500, 4000}, {3000, 4000, 3500, 3, true}},
      {"non-positive and non-finite readings are skipped",
       {0, 3000, -5, kNan, kInf, 4000},
       {3000, 4000, 3500, 2, true}},
      {"one reading", {2400}, {2400, 2400, 2400, 1, true}},
      {"no positive reading", {0, 0}, {0, 0, 0, 0, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<Script>();
    script->values = c.readings;
    FrequencySampler sampler(reader_of(script));
    sampler.start(1);
    // Waiting for one call more than there are readings ensures every scripted value has been
    // consumed; the extra call returns 0, which is skipped.
    script->wait_for_calls(c.readings.size() + 1);
    sampler.stop();
    const FrequencyStats s = sampler.stats();
    EXPECT_EQ(s.valid, c.expected.valid);
    EXPECT_EQ(s.samples, c.expected.samples);
    EXPECT_DOUBLE_EQ(s.min_mhz, c.expected.min_mhz);
    EXPECT_DOUBLE_EQ(s.max_mhz, c.expected.max_mhz);
    EXPECT_DOUBLE_EQ(s.avg_mhz, c.expected.avg_mhz);
  }
}

TEST(FrequencySampler, SecondStartKeepsOneThread) {
  auto script = std::make_shared<Script>();
  FrequencySampler sampler(reader_of(script));
  sampler.start(1);
  sampler.start(1);
  script->wait_for_calls(5);
  sampler.stop();
  // A second start while running must not start another sampling thread.
  EXPECT_EQ(script->threads.size(), 1u);

  // Stopped, it may be started again.
  const std::size_t before = script->times.size();
  sampler.start(1);
  script->wait_for_calls(before + 2);
  sampler.stop();
}

TEST(FrequencySampler, NeverSamplesFasterThanAsked) {
  auto script = std::make_shared<Script>();
  FrequencySampler sampler(reader_of(script));
  const auto interval = std::chrono::milliseconds(15);
  sampler.start(15);
  script->wait_for_calls(6);
  sampler.stop();
  // Gaps are measured on steady_clock between consecutive reader calls, and each must be at least
  // 15 ms.
  for (std::size_t i = 1; i < script->times.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(script->times[i] - script->times[i - 1], interval);
  }
}

// An hour-long interval: a stop that waited for it would hit the test time limit.
TEST(FrequencySampler, StopAndDestructionDoNotWaitForTheInterval) {
  auto script = std::make_shared<Script>();
  {
    FrequencySampler sampler(reader_of(script));
    sampler.start(3'600'000);
    script->wait_for_calls(1);
    sampler.stop();
    // The sampler is destroyed at the end of this scope while its thread waits out an hour-long
    // interval. Exactly one call per start, 2 in total, shows that a reading is taken at once on
    // start and that neither stop nor the destructor waits.
    sampler.start(3'600'000);
    script->wait_for_calls(2);
  }
  EXPECT_EQ(script->times.size(), 2u);
}

TEST(FrequencySampler, RepeatedStartStopWhileStatsAreRead) {
  auto script = std::make_shared<Script>();
  // Every reading is 3000, so any valid stats must average exactly 3000 however many samples they
  // hold.
  script->values.assign(1000, 3000.0);
  FrequencySampler sampler(reader_of(script));
  std::atomic<bool> done{false};
  // The observer reads stats continuously while the main thread starts and stops the sampler 100
  // times.
  std::thread observer([&] {
    while (!done.load()) {
      const FrequencyStats s = sampler.stats();
      if (s.valid) {
        EXPECT_DOUBLE_EQ(s.avg_mhz, 3000.0);
      }
    }
  });
  for (int i = 0; i < 100; ++i) {
    sampler.start(1);
    sampler.stop();
  }
  done.store(true);
  observer.join();
  const FrequencyStats s = sampler.stats();
  EXPECT_EQ(s.valid, s.samples > 0);
  // Stats are valid exactly when at least one sample was kept, and there cannot be more samples
  // than reader calls.
  EXPECT_LE(s.samples, script->times.size());
}

TEST(FrequencySampler, ThisMachineGivesSaneOrNoFigures) {
  const double mhz = sample_frequency_mhz();
  // The one-shot reading may be 0 on a machine that gives no figure; the test only requires it to
  // be finite and non-negative.
  EXPECT_TRUE(std::isfinite(mhz));
  EXPECT_GE(mhz, 0.0);
  FrequencySampler sampler;
  sampler.start(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  sampler.stop();
  const FrequencyStats s = sampler.stats();
  if (s.valid) {
    EXPECT_LE(s.min_mhz, s.avg_mhz);
    EXPECT_LE(s.avg_mhz, s.max_mhz);
  } else {
    EXPECT_EQ(s.samples, 0u);
  }
}

TEST(CpuinfoFrequency, OnlyMeasuredFiguresCount) {
  struct Case {
    const char* name;
    const char* text;
    double expected;
  };
  // A figure counts only when a flags line holds the exact word aperfmperf; aperfmperfx does not
  // match. In the first case the test expects 4100.5, which is both the later and the larger of
  // the two figures.
  const Case cases[] = {
      {"measured", "cpu MHz\t\t: 3300.125\nflags\t\t: fpu aperfmperf sse2\ncpu MHz\t\t: 4100.5\n",
       4100.5},
      {"TSC rate only", "cpu MHz\t\t: 2096.000\nflags\t\t: fpu sse2 hypervisor\n", 0.0},
      {"similar flag name", "cpu MHz\t: 2096\nflags\t: aperfmperfx\n", 0.0},
      {"no figure", "flags\t: aperfmperf\n", 0.0},
      {"malformed figure", "flags\t: aperfmperf\ncpu MHz\t: fast\n", 0.0},
      {"empty", "", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(cpuinfo_frequency_mhz(c.text), c.expected);
  }
}

}  // namespace
}  // namespace vantorel
