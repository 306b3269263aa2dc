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

// Bytes of the mapping that holds `address` backed by transparent huge pages (AnonHugePages of
// /proc/self/smaps); 0 when none or unknown. Ask after the pages were touched.
std::uint64_t huge_page_bytes(const void* address);
// The AnonHugePages figure, in bytes, of the mapping of an smaps text that holds `address`;
// 0 when no mapping holds it or the figure is missing. Pure.
std::uint64_t smaps_huge_page_bytes(const std::string& smaps, std::uintptr_t address);

}  // namespace vantorel
