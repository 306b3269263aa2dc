#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/measurement_conditions.hpp"

namespace vantorel {

// One processor's time counters from a "cpuN" line of /proc/stat, in clock ticks.
struct ProcessorTimes {
  std::uint32_t processor = 0;
  std::uint64_t user = 0;
  std::uint64_t nice = 0;
  std::uint64_t system = 0;
  std::uint64_t idle = 0;
  std::uint64_t iowait = 0;
  std::uint64_t irq = 0;
  std::uint64_t softirq = 0;
  std::uint64_t steal = 0;
};

// The counters of the online processors and this process's own CPU time at one moment.
struct LoadSnapshot {
  std::vector<ProcessorTimes> processors;  // as listed, online processors only
  double own_cpu_sec = 0.0;                // user + system time of every thread of the process
  double ticks_per_sec = 100.0;            // the unit of the processor counters
};

// The "cpuN" lines of a /proc/stat text (the "cpu" total line is not one); malformed lines are
// skipped, missing trailing fields (older kernels) count as 0. Pure.
std::vector<ProcessorTimes> parse_proc_stat(const std::string& text);

// What other work and the hypervisor took of `processors` between two snapshots. Only
// processors present in both snapshots with no counter gone backwards count (one that went
// offline meanwhile drops out). Busy time is user + nice + system + irq + softirq; other work
// is the busy time less this process's own CPU time, less one tick per processor because the
// kernel samples the counters at tick granularity; both shares are parts of the counted
// processors' whole time. Unknown when no counter advanced. Pure.
PhaseLoad load_between(const LoadSnapshot& before, const LoadSnapshot& after,
                       const std::vector<std::uint32_t>& processors);

// The counters of this machine now: /proc/stat under `root` and the process's CPU time.
// A file that cannot be read gives no processors (and so an unknown load).
LoadSnapshot read_load_snapshot(const std::string& root = "/");

}  // namespace vantorel
