#pragma once
#include <cstdint>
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

}  // namespace vantorel
