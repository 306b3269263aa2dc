/*
 * Turns a CacheBenchResult into a boxed text table, a one-line JSON object and CSV, one row per
 * entry of result.levels in their stored order, and checks the measured bandwidths for implausible
 * cache sizes. Every format names levels through cache_level_name and ends each row with the
 * latency figures that the latency helpers take from result.latency for the same level number. The
 * formatters keep no state, so they can be called in any order.
 */
#include "report/cache_report.hpp"

#include <iomanip>
#include <sstream>

#include "report/cache_latency_report.hpp"
#include "report/text_format.hpp"

namespace vantorel {

namespace {

// Sizes are divided by these with integer division, so figures are truncated: an L3 of 1.5 MiB
// prints as 1 MB and an L1 of 48 KiB prints as 48 KB.
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1048576;
// The level number of the main-memory row, which cache_level_name calls RAM.
constexpr int kRamLevel = 3;

void write_columns(std::ostream& out, const std::string& level, const std::string& size,
                   const std::string& time, const std::string& bandwidth,
                   const std::string& gflops) {
  // The first cell is left-aligned in 12 columns and the other four are right-aligned in 15.
  // std::left and std::right stay set on the stream, so each one is switched explicitly before the
  // cells it governs.
  out << "| " << std::left << std::setw(12) << level << std::right << "| " << std::setw(15)
      << size << "| " << std::setw(15) << time << "| " << std::setw(15) << bandwidth << "| "
      << std::setw(15) << gflops << " |\n";
}

std::string data_size_text(std::uint64_t bytes) {
  // Whole MiB once there is at least one, whole KiB otherwise: 3 MiB plus 100 KiB gives "3 MB",
  // 1.9 MiB gives "1 MB", and anything under 1 KiB gives "0 KB".
  if (bytes / kMiB != 0) return std::to_string(bytes / kMiB) + " MB";
  return std::to_string(bytes / kKiB) + " KB";
}

}  // namespace

std::string cache_level_name(std::int32_t level) {
  switch (level) {
    case 0: return "L1";
    case 1: return "L2";
    case 2: return "L3";
    case 3: return "RAM";
    default: return "Unknown";
  }
}

std::string format_cache_report_text(const CacheBenchResult& result) {
  const std::string border = "+" + std::string(78, '-') + "+\n";
  std::ostringstream out;
  out << "\n" << border;
  // 23 spaces, the 31-character title and 24 spaces fill the 78 columns between the two bars,
  // matching the border.
  out << "|" << std::string(23, ' ') << " CACHE-LEVEL BENCHMARK RESULTS " << std::string(24, ' ')
      << "|\n";
  out << "+" << std::string(78, '=') << "+\n";
  // Not padded to the box: the figures decide its length.
  out << "| Cache Info: L1=" << result.cache.l1_data / kKiB << "KB, L2=" << result.cache.l2 / kKiB
      << "KB, L3=" << result.cache.l3 / kMiB << "MB" << std::string(20, ' ') << "|\n";
  out << border;
  write_columns(out, "Level", "Data Size", "Time (ms)", "BW (GB/s)", "GFLOPS");
  out << border;
  for (const CacheLevelResult& level : result.levels) {
    std::string name = cache_level_name(level.level);
    // The star marks a cache level whose working set spilled past its cache; the RAM row is left
    // unmarked whatever its flag.
    if (!level.fits_in_cache && level.level != kRamLevel) name += "*";
    write_columns(out, name, data_size_text(level.data_size_bytes),
                  format_fixed(level.time_min_sec * 1000.0, 3), format_fixed(level.bandwidth_gbs, 2),
                  format_fixed(level.gflops, 2));
  }
  out << border;
  out << "| * = Data size exceeds target cache level" << std::string(33, ' ') << "|\n";
  out << border;
  return out.str();
}

std::string format_cache_report_json(const CacheBenchResult& result) {
  std::ostringstream out;
  // Set once, std::fixed with nine decimals applies to every double written below, so a minimum
  // time of 0.0000125 s appears as 0.000012500. Integers are unaffected.
  out << std::fixed << std::setprecision(9);
  const auto flag = [](bool value) { return value ? "true" : "false"; };
  out << "{\"mode\":\"cache\",\"threads\":" << result.threads
      << ",\"warmup_performed\":" << flag(result.warmup_performed)
      << ",\"cache_info\":{\"l1_data_kb\":" << result.cache.l1_data / kKiB
      << ",\"l2_kb\":" << result.cache.l2 / kKiB << ",\"l3_mb\":" << result.cache.l3 / kMiB
      << ",\"line_size\":" << result.cache.line_size << "},\"levels\":[";
  for (std::size_t i = 0; i < result.levels.size(); ++i) {
    const CacheLevelResult& level = result.levels[i];
    // A comma precedes every level object but the first, so an empty levels list yields
    // "levels":[].
    if (i > 0) out << ",";
    out << "{\"level\":\"" << cache_level_name(level.level) << "\""
        << ",\"data_size_bytes\":" << level.data_size_bytes
        << ",\"cache_size_bytes\":" << level.cache_size_bytes
        << ",\"time_avg_sec\":" << level.time_avg_sec << ",\"time_min_sec\":" << level.time_min_sec
        << ",\"bandwidth_gbs\":" << level.bandwidth_gbs << ",\"gflops\":" << level.gflops
        << ",\"fits_in_cache\":" << flag(level.fits_in_cache) << ","
        << cache_latency_json_member(result.latency, level.level) << "}";
  }
  out << "]}";
  return out.str();
}

std::string format_cache_report_csv(const CacheBenchResult& result) {
  std::string out =
      "level,data_size_bytes,time_min_sec,bandwidth_gbs,gflops,fits_in_cache,latency_ns,"
      "latency_cycles\n";
  for (const CacheLevelResult& level : result.levels) {
    // std::to_string writes doubles in %f form with six decimals, so a time of 0.0125 s becomes
    // 0.012500.
    out += cache_level_name(level.level) + "," + std::to_string(level.data_size_bytes) + "," +
           std::to_string(level.time_min_sec) + "," + std::to_string(level.bandwidth_gbs) + "," +
           std::to_string(level.gflops) + "," + (level.fits_in_cache ? "true" : "false") + "," +
           cache_latency_csv_cells(result.latency, level.level) + "\n";
  }
  return out;
}

std::vector<std::string> cache_size_warnings(const CacheBenchResult& result) {
  // Below this ratio a cache level brings nothing over main memory.
  constexpr double kMinSpeedup = 1.25;
  double ram_gbs = 0.0;
  for (const CacheLevelResult& level : result.levels) {
    // The main-memory rate comes from a RAM row with a nonzero working set; if several rows
    // qualify, the last one wins.
    if (level.level == kRamLevel && level.data_size_bytes > 0) ram_gbs = level.bandwidth_gbs;
  }
  std::vector<std::string> warnings;
  // Written as a negated comparison so that a NaN rate, like zero, yields no warnings.
  if (!(ram_gbs > 0.0)) return warnings;
  for (const CacheLevelResult& level : result.levels) {
    // The RAM row, unknown level numbers and levels whose working set spilled are skipped; only L1
    // to L3 rows that fit are judged.
    if (level.level < 0 || level.level >= kRamLevel || !level.fits_in_cache) continue;
    if (level.data_size_bytes == 0 || !(level.bandwidth_gbs > 0.0)) continue;
    // With main memory at 10 GB/s the threshold is 12.5 GB/s: an L3 row at 12.0 GB/s gets a
    // warning, and one at 13.0 GB/s does not.
    if (level.bandwidth_gbs > kMinSpeedup * ram_gbs) continue;
    // A zero size in the cache info means none was reported. The message then names
    // cache_size_bytes, the size the test was built for, as the assumed size.
    const std::uint64_t reported = level.level == 0   ? result.cache.l1_data
                                   : level.level == 1 ? result.cache.l2
                                                      : result.cache.l3;
    const std::string name = cache_level_name(level.level);
    std::string size = data_size_text(level.cache_size_bytes);
    size = reported != 0 ? "the reported " + name + " size of " + size
                         : "the assumed " + name + " size of " + size + " (none was reported)";
    warnings.push_back("Warning: " + name + " working set of " +
                       data_size_text(level.data_size_bytes) + " streams at " +
                       format_fixed(level.bandwidth_gbs, 2) +
                       " GB/s, no faster than main memory (" + format_fixed(ram_gbs, 2) +
                       " GB/s); " + size + " is probably not this machine's share\n");
  }
  return warnings;
}

}  // namespace vantorel
