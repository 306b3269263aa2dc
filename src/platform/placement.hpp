#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/config.hpp"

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
AffinityStatus pin_current_thread(std::uint32_t processor);
AffinityStatus restrict_process_to_socket(std::uint32_t socket);
AffinityStatus set_process_priority(std::int32_t level);
std::vector<std::int32_t> preferred_processor_order();
PlacementPlan build_placement_plan(const BenchConfig& config);
ComputeThreadSetup build_compute_setup(std::uint32_t threads, bool high_priority,
                                       std::int32_t socket);

}  // namespace vantorel
