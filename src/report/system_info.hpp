#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cpu_features.hpp"
#include "platform/topology.hpp"

namespace vantorel {

// "| " + label left-aligned in label_width + "| " + value left-aligned in value_width + "|".
std::string format_info_row(const std::string& label, const std::string& value,
                            std::size_t label_width, std::size_t value_width);

// One "Yes"/"No" line per x86 flag, then the FP16 mode line without a final line break.
std::string simd_capabilities_text(const SimdCapabilities& caps);

// The L1, L2, L3 and line-size lines, without a final line break.
std::string cache_information_text(const CacheInfo& cache);

// "N/A" for 0, then B, KB (truncated) and MB (one decimal).
std::string format_bytes(std::uint64_t bytes);

// The toolchain that built this program, e.g. "GCC 12.2.0".
std::string compiler_identification();

// Everything the report shows beyond the CpuInfo, gathered from the process by
// print_system_information and given by hand in tests.
struct SystemInfoContext {
  std::string os_name;
  std::string compiler;
  std::uint32_t socket_count = 1;
  std::vector<std::uint32_t> performance_processors;
  std::uint32_t best_single_thread_core = 0;
  SimdCapabilities caps{};
  KernelSelection selection{};
};

// The whole report: the box sized to the model name, the SIMD lines and the cache lines.
std::string system_information_text(const CpuInfo& cpu, const SystemInfoContext& context);

// Writes the report for this machine and process to standard output.
void print_system_information(const CpuInfo& cpu);

}  // namespace vantorel
