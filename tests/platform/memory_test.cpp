#include "platform/memory.hpp"

#include <gtest/gtest.h>
#include <sys/sysinfo.h>

namespace vantorel {
namespace {

TEST(ParseMeminfo, AvailableAndTotalInBytes) {
  struct Case {
    const char* name;
    const char* text;
    std::uint64_t available;
    std::uint64_t total;
  };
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

TEST(ReadMemoryStatus, AgreesWithSysinfo) {
  struct sysinfo info {};
  ASSERT_EQ(sysinfo(&info), 0);
  const MemoryStatus status = read_memory_status();
  EXPECT_EQ(status.total, static_cast<std::uint64_t>(info.totalram) * info.mem_unit);
  EXPECT_GT(status.available, 0u);
  EXPECT_LE(status.available, status.total);
  EXPECT_EQ(total_physical_memory(), status.total);
}

}  // namespace
}  // namespace vantorel
