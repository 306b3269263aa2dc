#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vantorel {

struct CacheInfo {
  std::uint64_t l1_data = 0;
  std::uint64_t l1_inst = 0;
  std::uint64_t l2 = 0;
  std::uint64_t l3 = 0;
  std::uint64_t line_size = 64;
  bool has_l1 = false;
  bool has_l2 = false;
  bool has_l3 = false;
};

struct SocketInfo {
  std::int32_t socket_id = 0;
  std::string model;
  std::int32_t logical_count = 0;
  std::int32_t physical_count = 0;
  std::vector<std::int32_t> processors;
};

struct CpuInfo {
  std::string arch = "x86_64";
  std::int32_t logical_cores = 0;
  std::int32_t physical_cores = 0;
  std::string vendor;
  std::string model;
  CacheInfo cache{};
  std::int32_t socket_count = 1;
  std::vector<SocketInfo> sockets;
};

// Online logical processors; never 0.
std::uint32_t logical_processor_count();
std::uint32_t physical_core_count();
std::uint32_t socket_count();
std::vector<std::uint32_t> socket_processors(std::uint32_t socket);
std::vector<std::uint32_t> performance_core_processors();
std::uint32_t best_single_thread_core();
std::string cpu_vendor();
std::string cpu_brand_string();
CacheInfo detect_cache_info();
CpuInfo detect_cpu_info();
std::string os_version_string();

}  // namespace vantorel
