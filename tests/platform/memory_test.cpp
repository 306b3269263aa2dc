/*
 * Tests the parsers for /proc/meminfo and /proc/self/smaps text, then checks the live memory
 * reading against sysinfo. The parsers take text as input so that each case, malformed or
 * overflowing ones included, can be given exactly.
 */
#include "platform/memory.hpp"

#include <gtest/gtest.h>
#include <sys/sysinfo.h>

#include <string>

namespace vantorel {
namespace {

TEST(ParseMeminfo, AvailableAndTotalInBytes) {
  struct Case {
    const char* name;
    const char* text;
    std::uint64_t available;
    std::uint64_t total;
  };
  // Values are in kB and come back in bytes (times 1024). A missing MemAvailable gives 0
  // available. The largest 64-bit value times 1024 would overflow, so it gives 0, as malformed or
  // negative values do.
  const Case cases[] = {
      {"usual", "MemTotal:       24683588 kB\nMemFree:  100 kB\nMemAvailable:   24363164 kB\n",
       24363164ull * 1024, 24683588ull * 1024},
      {"kernel without MemAvailable", "MemTotal: 2048 kB\nMemFree: 1024 kB\n", 0, 2048 * 1024},
      {"malformed values", "MemTotal: lots kB\nMemAvailable: -5 kB\n", 0, 0},
      {"too large to hold in bytes", "MemTotal: 18446744073709551615 kB\n", 0, 0},
      {"empty", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryStatus status = parse_meminfo(c.text);
    EXPECT_EQ(status.available, c.available);
    EXPECT_EQ(status.total, c.total);
  }
}

TEST(SmapsHugePageBytes, FigureOfTheMappingThatHoldsTheAddress) {
  // Trimmed from a Linux 6.1 /proc/self/smaps: a heap, a 256 MiB buffer given huge pages, a
  // file mapping with a path that contains a dash and a colon.
  const std::string smaps =
      "55d0c8a00000-55d0c8a21000 rw-p 00000000 00:00 0                          [heap]\n"
      "Size:                132 kB\n"
      "AnonHugePages:         0 kB\n"
      "7f4e74200000-7f4e84200000 rw-p 00000000 00:00 0 \n"
      "Size:             262144 kB\n"
      "Rss:              262144 kB\n"
      "AnonHugePages:    262144 kB\n"
      "7f4e84200000-7f4e84400000 r--p 00000000 08:01 1234   /usr/lib/x-y:z.so\n"
      "Size:               2048 kB\n"
      "AnonHugePages:      2048 kB\n";
  struct Case {
    const char* name;
    std::uintptr_t address;
    std::uint64_t bytes;
  };
  // A mapping covers its start address up to, but not including, its end address, so the buffer's
  // end address falls in the next mapping. The heap's figure is 0, and an address outside every
  // mapping also gives 0.
  const Case cases[] = {
      {"start of the buffer", 0x7f4e74200000, 262144ull * 1024},
      {"last byte of the buffer", 0x7f4e841fffff, 262144ull * 1024},
      {"end of the buffer is the next mapping", 0x7f4e84200000, 2048ull * 1024},
      {"heap without huge pages", 0x55d0c8a00010, 0},
      {"no mapping", 0x1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(smaps_huge_page_bytes(smaps, c.address), c.bytes);
  }
  EXPECT_EQ(smaps_huge_page_bytes("", 0x1000), 0u);
}

TEST(ReadMemoryStatus, AgreesWithSysinfo) {
  struct sysinfo info {};
  ASSERT_EQ(sysinfo(&info), 0);
  const MemoryStatus status = read_memory_status();
  // The total must match sysinfo exactly once totalram is scaled by mem_unit, and
  // total_physical_memory must report the same figure.
  EXPECT_EQ(status.total, static_cast<std::uint64_t>(info.totalram) * info.mem_unit);
  EXPECT_GT(status.available, 0u);
  EXPECT_LE(status.available, status.total);
  EXPECT_EQ(total_physical_memory(), status.total);
}

}  // namespace
}  // namespace vantorel
