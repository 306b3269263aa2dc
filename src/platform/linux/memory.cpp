/*
 * Reads physical memory figures and transparent-huge-page usage from proc text, with pure parsers
 * kept apart from the readers so captured text can be parsed directly. read_memory_status passes
 * /proc/meminfo through parse_meminfo and falls back to sysinfo() only for a figure still at 0.
 * Each single-figure query runs that full read again. huge_page_bytes hands /proc/self/smaps to
 * smaps_huge_page_bytes, which reuses the meminfo value parser for its "NNN kB" field.
 */
#include "platform/memory.hpp"

#include <sys/mman.h>
#include <sys/sysinfo.h>

#include <charconv>
#include <limits>
#include <optional>
#include <sstream>

#include "platform/linux/sysfs.hpp"

namespace vantorel {

namespace {

// "MemTotal:       24683588 kB" -> bytes; nothing for a malformed value.
std::optional<std::uint64_t> meminfo_bytes(const std::string& value) {
  std::istringstream in(value);
  std::string number;
  std::string unit;
  in >> number >> unit;
  std::uint64_t amount = 0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), amount);
  // The whole first word must be digits, so "12x kB" or an empty value fails instead of giving 12.
  if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
  // Any unit other than "kB", including none, counts as bytes: "24683588 kB" gives 24683588 * 1024
  // = 25275994112.
  const std::uint64_t scale = unit == "kB" ? 1024 : 1;
  if (amount > std::numeric_limits<std::uint64_t>::max() / scale) return std::nullopt;
  return amount * scale;
}

std::uint64_t scaled(unsigned long amount, unsigned int unit) {
  // sysinfo counts in mem_unit-byte units. A unit of 0 is taken as 1, and an overflowing product
  // saturates at the largest uint64 instead of wrapping.
  const std::uint64_t factor = unit == 0 ? 1 : unit;
  const std::uint64_t value = amount;
  if (value > std::numeric_limits<std::uint64_t>::max() / factor) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return value * factor;
}

}  // namespace

MemoryStatus parse_meminfo(const std::string& text) {
  MemoryStatus status;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    // A key seen twice takes its last well-formed value, and a malformed value leaves the earlier
    // one (or 0).
    if (key != "MemAvailable" && key != "MemTotal") continue;
    const std::optional<std::uint64_t> bytes = meminfo_bytes(line.substr(colon + 1));
    if (!bytes) continue;
    (key == "MemAvailable" ? status.available : status.total) = *bytes;
  }
  return status;
}

MemoryStatus read_memory_status() {
  MemoryStatus status;
  if (const std::optional<std::string> text = read_text_file("/proc/meminfo")) {
    status = parse_meminfo(*text);
  }
  // sysinfo fills only the figures still at 0, so a figure read from meminfo is never replaced.
  if (status.available != 0 && status.total != 0) return status;
  // Kernels before 3.14 have no MemAvailable, and /proc may not be mounted.
  struct sysinfo info {};
  if (sysinfo(&info) == 0) {
    if (status.available == 0) status.available = scaled(info.freeram, info.mem_unit);
    if (status.total == 0) status.total = scaled(info.totalram, info.mem_unit);
  }
  return status;
}

std::uint64_t available_physical_memory() { return read_memory_status().available; }

std::uint64_t total_physical_memory() { return read_memory_status().total; }

bool advise_huge_pages(void* p, std::uint64_t bytes) {
  return madvise(p, static_cast<std::size_t>(bytes), MADV_HUGEPAGE) == 0;
}

std::uint64_t smaps_huge_page_bytes(const std::string& smaps, std::uintptr_t address) {
  std::istringstream in(smaps);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    // A mapping starts with "start-end perms ...", both in hex; its fields are "Name: value".
    const std::size_t dash = line.find('-');
    const std::size_t space = line.find(' ');
    if (dash != std::string::npos && space != std::string::npos && dash < space) {
      std::uintptr_t start = 0;
      std::uintptr_t end = 0;
      const char* text = line.data();
      const auto first = std::from_chars(text, text + dash, start, 16);
      const auto second = std::from_chars(text + dash + 1, text + space, end, 16);
      if (first.ec == std::errc() && first.ptr == text + dash && second.ec == std::errc() &&
          second.ptr == text + space) {
        // The range is half-open: "7f00-7f80" holds 0x7f00 up to 0x7f7f, and 0x7f80 belongs to the
        // next mapping.
        inside = start <= address && address < end;
        continue;
      }
    }
    const std::string key = "AnonHugePages:";
    if (inside && line.compare(0, key.size(), key) == 0) {
      // The first AnonHugePages line of the holding mapping decides: "   2048 kB" gives 2097152,
      // and a malformed value gives 0.
      return meminfo_bytes(line.substr(key.size())).value_or(0);
    }
  }
  return 0;
}

std::uint64_t huge_page_bytes(const void* address) {
  const std::optional<std::string> text = read_text_file("/proc/self/smaps");
  if (!text) return 0;
  return smaps_huge_page_bytes(*text, reinterpret_cast<std::uintptr_t>(address));
}

}  // namespace vantorel
