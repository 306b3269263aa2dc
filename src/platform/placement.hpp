#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/run_config.hpp"
#include "platform/topology.hpp"

namespace vantorel {

enum class AffinityStatus : std::int32_t {
  Success = 0,
  NotSupported = 1,
  InvalidCoreId = 2,
  PermissionDenied = 3,
  Failed = 4
};

struct PlacementPlan {
  std::int32_t thread_count = 0;
  std::vector<std::int32_t> core_ids;
};

struct ComputeThreadSetup {
  std::int32_t thread_count = 0;
  bool high_priority = false;
  std::int32_t socket = -1;
  std::vector<std::int32_t> core_ids;
};

std::string affinity_status_name(AffinityStatus status);
bool affinity_supported();
// Binds `thread` to one processor. EPERM gives PermissionDenied, other errors Failed.
AffinityStatus set_thread_affinity(std::thread::native_handle_type thread, std::uint32_t processor);
AffinityStatus pin_current_thread(std::uint32_t processor);
// Confines the calling thread, and every thread it creates afterwards, to the package's
// processors: call on the main thread before any other thread exists.
AffinityStatus restrict_process_to_socket(std::uint32_t socket);
// Levels 0..3 (normal, above normal, high, realtime); any other level gives Failed.
// Affects the calling thread and the threads it creates afterwards.
AffinityStatus set_process_priority(std::int32_t level);
// Processors this process may run on, ascending and never empty: its affinity mask as the
// program started (taskset, cpusets) within the online processors, narrowed to the package
// by a successful restrict_process_to_socket. Thread count 0 means one thread per entry.
std::vector<std::uint32_t> usable_processors();
// The calling thread's processors, ascending; empty when they cannot be read.
std::vector<std::uint32_t> current_thread_processors();
// Binds the calling thread to every processor of the list (Failed for an empty list).
AffinityStatus set_current_thread_processors(const std::vector<std::uint32_t>& processors);
std::vector<std::int32_t> preferred_processor_order();
PlacementPlan build_placement_plan(const BenchConfig& config);
ComputeThreadSetup build_compute_setup(std::uint32_t threads, bool high_priority,
                                       std::int32_t socket);

// ---------------------------------------------------------------------------------------
// The placement decisions over a described machine.

struct PlacementTopology {
  std::uint32_t logical_count = 1;
  std::vector<std::uint32_t> performance;  // performance_core_processors
  std::vector<PackageRecord> packages;     // empty when the OS reports none
  std::vector<std::uint32_t> usable;       // usable_processors; empty: 0 .. logical_count - 1
};

// This machine.
PlacementTopology placement_topology();

// Performance processors first, then the rest ascending; empty when the machine is not
// hybrid (workers then use their own index).
std::vector<std::int32_t> preferred_processor_order(const std::vector<std::uint32_t>& performance,
                                                    std::uint32_t logical_count);
PlacementPlan build_placement_plan(const BenchConfig& config, const PlacementTopology& topology);
// The set-up without the priority change that build_compute_setup makes.
ComputeThreadSetup compute_setup_for(std::uint32_t threads, bool high_priority, std::int32_t socket,
                                     const PlacementTopology& topology);

// The online processors of an affinity mask, ascending. An empty (unreadable) mask gives the
// online list, no online list gives the mask, and neither gives 0 .. logical_count - 1.
std::vector<std::uint32_t> usable_from_mask(const std::vector<std::uint32_t>& mask,
                                            const std::vector<std::uint32_t>& online,
                                            std::uint32_t logical_count);
// The order above within the usable processors: the performance processors among them, then
// the others; empty when they do not mix both kinds (workers then take usable[i]).
std::vector<std::int32_t> preferred_processor_order(const PlacementTopology& topology);
// What the single-core test tries in turn: the performance processors within `allowed`, else
// `allowed` itself, ascending; `performance` sorted when `allowed` is empty.
std::vector<std::uint32_t> single_core_candidates(std::vector<std::uint32_t> performance,
                                                  const std::vector<std::uint32_t>& allowed);

// A cgroup v2 CPU quota: the cpu.max text as written ("150000 100000") and what it allows in
// CPUs (quota / period).
struct CpuQuota {
  std::string text;
  double cpus = 0.0;
};
// Quota of a cpu.max text; nothing for "max ..." (no limit) or a malformed text.
std::optional<double> cpu_max_cpus(const std::string& text);
// One "Warning: " line, without line break, when the quota allows fewer CPUs than `threads`;
// empty otherwise.
std::string cpu_quota_warning(const std::optional<CpuQuota>& quota, std::uint32_t threads);
// The tightest quota on this process's cgroup and its ancestors; nothing without a limit.
std::optional<CpuQuota> cpu_quota();

}  // namespace vantorel
