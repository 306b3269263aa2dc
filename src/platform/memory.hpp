#pragma once
#include <cstdint>
#include <string>

namespace vantorel {

// Physical memory in bytes; 0 for a figure that could not be read.
struct MemoryStatus {
  std::uint64_t available = 0;
  std::uint64_t total = 0;
};

// MemAvailable and MemTotal of a /proc/meminfo text.
MemoryStatus parse_meminfo(const std::string& text);
// /proc/meminfo, with sysinfo() for a figure it lacks.
MemoryStatus read_memory_status();

// Free physical memory in bytes; 0 if the query fails.
std::uint64_t available_physical_memory();
// Installed physical memory in bytes; 0 if the query fails.
std::uint64_t total_physical_memory();

// Asks the kernel to back [p, p + bytes) with transparent huge pages; false when it refuses
// or has none. The memory works the same either way.
bool advise_huge_pages(void* p, std::uint64_t bytes);

}  // namespace vantorel
