#include "exec/core_clock.hpp"

#include <cpuid.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "exec/clock.hpp"
#include "exec/worker_pool.hpp"

namespace vantorel {
namespace {

// A second, independent clock measurement: a chain of dependent 64-bit integer multiplies,
// which take three cycles each on the cores named by multiply_latency_is_three().
std::uint64_t multiply_chain(std::uint64_t turns) {
  std::uint64_t x = 3;
  const std::uint64_t factor = 0x9E3779B97F4A7C15u;
  for (std::uint64_t i = turns; i != 0; --i) {
    asm volatile(
        "imul %[f], %[x]\n\timul %[f], %[x]\n\timul %[f], %[x]\n\timul %[f], %[x]\n\t"
        "imul %[f], %[x]\n\timul %[f], %[x]\n\timul %[f], %[x]\n\timul %[f], %[x]"
        : [x] "+r"(x)
        : [f] "r"(factor));
  }
  return x;
}

double multiply_chain_mhz(std::uint64_t multiplies) {
  constexpr std::uint64_t kLatencyCycles = 3;
  const std::int64_t start = clock_now_ns();
  multiply_chain(multiplies / 8);
  const std::int64_t stop = clock_now_ns();
  if (stop <= start) return 0.0;
  return static_cast<double>(multiplies * kLatencyCycles) / static_cast<double>(stop - start) * 1e3;
}

// Intel's big cores since Nehalem and every AMD core since Zen multiply 64-bit integers in
// three cycles; others (Bulldozer-family AMD, some small cores) take longer.
bool multiply_latency_is_three() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return false;
  char vendor[13] = {};
  std::memcpy(vendor, &ebx, 4);
  std::memcpy(vendor + 4, &edx, 4);
  std::memcpy(vendor + 8, &ecx, 4);
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const unsigned base_family = (eax >> 8) & 0xF;
  const unsigned family = base_family == 0xF ? base_family + ((eax >> 20) & 0xFF) : base_family;
  const std::string name = vendor;
  if (name == "GenuineIntel") return family == 6;
  if (name == "AuthenticAMD" || name == "HygonGenuine") return family >= 0x17;
  return false;
}

// Restores the calling thread's processor set when the test ends.
class KeepAffinity {
 public:
  KeepAffinity() { sched_getaffinity(0, sizeof saved_, &saved_); }
  ~KeepAffinity() { sched_setaffinity(0, sizeof saved_, &saved_); }
  const cpu_set_t& saved() const { return saved_; }

 private:
  cpu_set_t saved_{};
};

TEST(CoreClock, AgreesWithAMultiplyChain) {
  if (!multiply_latency_is_three()) {
    GTEST_SKIP() << "integer multiply latency of this core is not known";
  }
  // A busy SMT sibling (in a VM possibly another guest's) can delay a one-cycle chain by a few
  // percent, a three-cycle one less: compare on each of up to four processors and keep the one
  // that agrees best. Other work on the machine only slows a chain down, so each method keeps
  // its best of interleaved rounds.
  const KeepAffinity keep;
  std::string seen;
  double best_ratio = 0.0;
  const auto compare = [&](const std::string& where) {
    double adds = 0.0;
    double multiplies = 0.0;
    for (int round = 0; round < 9; ++round) {
      adds = std::max(adds, measure_core_clock_mhz({}, 1));
      multiplies = std::max(multiplies, multiply_chain_mhz(500'000));
    }
    if (!(multiplies > 0.0)) return;
    const double ratio = adds / multiplies;
    if (std::abs(ratio - 1.0) < std::abs(best_ratio - 1.0)) best_ratio = ratio;
    seen += " " + where + ": " + std::to_string(adds) + " MHz by adds, " +
            std::to_string(multiplies) + " by multiplies;";
  };
  // Work elsewhere on the host comes and goes: a few attempts, a moment apart, before judging.
  for (int attempt = 0; attempt < 5 && !(std::abs(best_ratio - 1.0) <= 0.03); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int pinned = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && pinned < 4; ++cpu) {
      if (!CPU_ISSET(cpu, &keep.saved())) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      if (sched_setaffinity(0, sizeof one, &one) != 0) continue;
      ++pinned;
      compare("cpu" + std::to_string(cpu));
    }
    if (pinned == 0) compare("unpinned");
  }
  EXPECT_NEAR(best_ratio, 1.0, 0.03) << seen;
}

TEST(CoreClock, OneReadingPerWorker) {
  for (const std::uint32_t threads : {1u, 2u, 3u}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    std::atomic<std::uint32_t> loads{0};
    const std::vector<double> readings =
        measure_core_clock_on_workers(pool, threads, [&loads] { ++loads; });
    EXPECT_GE(loads.load(), threads);  // every worker runs the load before its chains
    ASSERT_EQ(readings.size(), threads);
    for (const double mhz : readings) EXPECT_GT(mhz, 0.0);
    EXPECT_GT(mean_clock_mhz(readings), 0.0);
  }
}

TEST(CoreClock, MeanLeavesOutMissingReadings) {
  EXPECT_EQ(mean_clock_mhz({}), 0.0);
  EXPECT_EQ(mean_clock_mhz({0.0, 0.0}), 0.0);
  EXPECT_EQ(mean_clock_mhz({3000.0, 0.0, 3200.0}), 3100.0);
}

}  // namespace
}  // namespace vantorel
