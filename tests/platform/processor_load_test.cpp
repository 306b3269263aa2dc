#include "platform/processor_load.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel {
namespace {

// A /proc/stat text: the total line, the given cpuN lines, and the lines that follow them.
std::string proc_stat(const std::vector<std::string>& cpu_lines) {
  std::string text = "cpu  9999 0 9999 9999 0 0 0 0 0 0\n";
  for (const std::string& line : cpu_lines) text += line + "\n";
  return text + "intr 12345 0 1 2\nctxt 999\nbtime 1700000000\nprocesses 42\n";
}

LoadSnapshot snapshot(const std::vector<std::string>& cpu_lines, double own_cpu_sec) {
  LoadSnapshot s;
  s.processors = parse_proc_stat(proc_stat(cpu_lines));
  s.own_cpu_sec = own_cpu_sec;
  s.ticks_per_sec = 100.0;
  return s;
}

TEST(ParseProcStat, ReadsProcessorLinesOnly) {
  const std::vector<ProcessorTimes> times = parse_proc_stat(proc_stat({
      "cpu0 10 1 20 300 4 5 6 7 0 0",
      "cpu3 1 2 3 4",          // an old kernel's four fields
      "cpu4 1 2 x 4 5 6 7 8",  // malformed: skipped
      "cpufreq 1 2 3 4",       // not a processor line
  }));
  ASSERT_EQ(times.size(), 2u);
  EXPECT_EQ(times[0].processor, 0u);
  EXPECT_EQ(times[0].system, 20u);
  EXPECT_EQ(times[0].steal, 7u);
  EXPECT_EQ(times[1].processor, 3u);
  EXPECT_EQ(times[1].idle, 4u);
  EXPECT_EQ(times[1].steal, 0u);
  EXPECT_TRUE(parse_proc_stat("").empty());
}

// Two processors over one second (100 ticks each); the phase ran `own` seconds of CPU time.
TEST(LoadBetween, SharesFromTwoSnapshots) {
  const std::vector<std::string> start = {"cpu0 1000 0 100 5000 10 0 0 0 0 0",
                                          "cpu1 2000 0 200 6000 20 0 0 0 0 0"};
  struct Case {
    const char* name;
    std::vector<std::string> end;
    double own_sec;
    std::vector<std::uint32_t> processors;
    bool known;
    std::uint32_t counted;
    double others;
    double steal;
  };
  const Case cases[] = {
      // Only this process ran, on cpu0; cpu1 idled.
      {"idle machine",
       {"cpu0 1098 0 102 5000 10 0 0 0 0 0", "cpu1 2000 0 200 6100 20 0 0 0 0 0"},
       1.0,
       {0, 1},
       true,
       2,
       0.0,
       0.0},
      // Our thread on cpu0 got half of it; a spinning program had the other half and all of
      // cpu1: 150 ticks of others less the allowance of one tick per processor, of 200.
      {"busy sibling",
       {"cpu0 1100 0 100 5000 10 0 0 0 0 0", "cpu1 2100 0 200 6000 20 0 0 0 0 0"},
       0.5,
       {0, 1},
       true,
       2,
       148.0 / 200.0,
       0.0},
      {"only the phase's processor counts",
       {"cpu0 1100 0 100 5000 10 0 0 0 0 0", "cpu1 2100 0 200 6000 20 0 0 0 0 0"},
       0.5,
       {0},
       true,
       1,
       49.0 / 100.0,
       0.0},
      // The hypervisor ran someone else for 30 ticks of cpu0's 100.
      {"steal",
       {"cpu0 1070 0 100 5000 10 0 0 30 0 0", "cpu1 2000 0 200 6100 20 0 0 0 0 0"},
       0.7,
       {0, 1},
       true,
       2,
       0.0,
       30.0 / 200.0},
      // cpu1 went offline between the snapshots: cpu0 alone is counted.
      {"processor offline",
       {"cpu0 1050 0 100 5050 10 0 0 0 0 0"},
       0.1,
       {0, 1},
       true,
       1,
       39.0 / 100.0,
       0.0},
      // cpu1 came back online with fresh counters: only cpu0 tells about the span.
      {"counters reset",
       {"cpu0 1050 0 100 5050 10 0 0 0 0 0", "cpu1 10 0 0 90 0 0 0 0 0 0"},
       0.5,
       {0, 1},
       true,
       1,
       0.0,
       0.0},
      {"counters that do not advance", start, 0.0, {0, 1}, false, 0, 0.0, 0.0},
      {"processor in neither snapshot",
       {"cpu0 1098 0 102 5000 10 0 0 0 0 0", "cpu1 2000 0 200 6100 20 0 0 0 0 0"},
       1.0,
       {7},
       false,
       0,
       0.0,
       0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PhaseLoad load =
        load_between(snapshot(start, 2.0), snapshot(c.end, 2.0 + c.own_sec), c.processors);
    EXPECT_EQ(load.known, c.known);
    EXPECT_EQ(load.processors, c.counted);
    EXPECT_NEAR(load.others_share, c.others, 1e-9);
    EXPECT_NEAR(load.steal_share, c.steal, 1e-9);
  }
}

TEST(LoadBetween, OwnTimeBeyondTheCountersGivesNoNegativeShare) {
  // Own time also covers threads on processors outside the phase's set.
  const LoadSnapshot a = snapshot({"cpu0 100 0 0 100 0 0 0 0 0 0"}, 0.0);
  const LoadSnapshot b = snapshot({"cpu0 150 0 0 150 0 0 0 0 0 0"}, 5.0);
  const PhaseLoad load = load_between(a, b, {0});
  EXPECT_TRUE(load.known);
  EXPECT_EQ(load.others_share, 0.0);
}

TEST(ReadLoadSnapshot, ReadsThisMachineAndFallsBackWithoutTheFile) {
  const LoadSnapshot here = read_load_snapshot();
  EXPECT_FALSE(here.processors.empty());
  EXPECT_GT(here.ticks_per_sec, 0.0);
  EXPECT_GE(here.own_cpu_sec, 0.0);
  EXPECT_TRUE(read_load_snapshot("/nonexistent-root").processors.empty());
}

}  // namespace
}  // namespace vantorel
