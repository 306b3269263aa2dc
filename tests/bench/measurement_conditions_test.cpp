#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/compute_bench.hpp"
#include "platform/placement.hpp"
#include "report/conditions_report.hpp"

namespace vantorel {
namespace {

// A child process that spins on one processor until it is killed.
class Spinner {
 public:
  explicit Spinner(std::uint32_t processor) {
    pid_ = fork();
    if (pid_ == 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(processor, &set);
      sched_setaffinity(0, sizeof(set), &set);
      volatile unsigned long n = 0;
      for (;;) n = n + 1;
    }
  }
  ~Spinner() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

 private:
  pid_t pid_ = -1;
};

// Whatever else the machine runs, a spinning process pinned to the processor of a one-thread
// test takes about half of it: the test must say so.
TEST(MeasurementConditions, OneThreadBesideASpinnerReportsTheOtherWork) {
  const std::vector<std::uint32_t> saved = current_thread_processors();
  ASSERT_FALSE(saved.empty());
  const std::uint32_t processor = saved.front();
  ASSERT_EQ(set_current_thread_processors({processor}), AffinityStatus::Success);
  ComputeResult result;
  {
    Spinner spinner(processor);
    ASSERT_TRUE(spinner.started());
    ComputeThreadSetup setup;
    setup.thread_count = 1;
    result = run_compute_benchmark(setup, 0.0, 0.5);
  }
  (void)set_current_thread_processors(saved);

  const PhaseLoad& load = result.single_core.load;
  ASSERT_TRUE(load.known);
  EXPECT_EQ(load.processors, 1u);
  EXPECT_GT(load.others_share, 0.30);
  const std::string block = format_conditions_text(compute_conditions(result));
  EXPECT_EQ(block.rfind("\nMeasurement conditions:\n  Single-Core: other work used ", 0), 0u)
      << block;
}

}  // namespace
}  // namespace vantorel
