/*
 * Formats cache load-latency results as an aligned text table, JSON members and CSV cells.
 * level_latency is the shared gate: a level counts only when its index is in range and its time is
 * positive, so all three formats skip or null the same levels. The RAM level also carries the
 * page-local measurement, shown as its own text line and as a nested JSON member.
 */
#include "report/cache_latency_report.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "report/cache_report.hpp"
#include "report/text_format.hpp"

namespace vantorel {
namespace {

// Index of the RAM row: its name labels the page-local text line, and only this level's JSON
// member gains page_local.
constexpr std::int32_t kRamLevel = 3;

const LoadLatency* level_latency(const CacheLatencyResult& latency, std::int32_t level) {
  if (level < 0 || level >= static_cast<std::int32_t>(latency.levels.size())) return nullptr;
  const LoadLatency& row = latency.levels[static_cast<std::size_t>(level)];
  // A time of 0 or less means the level was not measured.
  return row.ns > 0.0 ? &row : nullptr;
}

std::string fixed9(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9f", value);
  return text;
}

// The object is returned open; callers append further members and add the closing brace. Cycles
// not above 0 become null.
std::string json_object(const LoadLatency& row) {
  return "{\"ns\":" + fixed9(row.ns) +
         ",\"cycles\":" + (row.cycles > 0.0 ? fixed9(row.cycles) : std::string("null"));
}

// Whole mebibytes print as MB, anything else as truncated KB: 2097152 gives "2 MB", 1572864 gives
// "1536 KB".
std::string size_text(std::uint64_t bytes) {
  if (bytes >= 1048576 && bytes % 1048576 == 0) return std::to_string(bytes / 1048576) + " MB";
  return std::to_string(bytes / 1024) + " KB";
}

struct Line {
  std::string name;
  std::string ns;
  std::string cycles;  // empty without a clock reading
  std::string note;
};

}  // namespace

std::string format_cache_latency_text(const CacheBenchResult& result) {
  const CacheLatencyResult& latency = result.latency;
  std::vector<Line> lines;
  for (std::int32_t level = 0; level < static_cast<std::int32_t>(latency.levels.size()); ++level) {
    if (const LoadLatency* row = level_latency(latency, level)) {
      lines.push_back({cache_level_name(level), format_fixed(row->ns, 1),
                       row->cycles > 0.0 ? format_fixed(row->cycles, 0) : "", ""});
    }
  }
  const LoadLatency& local = latency.ram_page_local;
  if (local.ns > 0.0) {
    lines.push_back({cache_level_name(kRamLevel), format_fixed(local.ns, 1),
                     local.cycles > 0.0 ? format_fixed(local.cycles, 0) : "",
                     size_text(latency.page_local_bytes) + " at a time (few page walks), " +
                         (latency.page_local_huge_pages ? "huge pages" : "4 KB pages")});
  }
  // With nothing measured the whole section, heading included, is left out.
  if (lines.empty()) return "";
  std::size_t name_width = 0, ns_width = 0, cycles_width = 0;
  for (const Line& line : lines) {
    name_width = std::max(name_width, line.name.size());
    ns_width = std::max(ns_width, line.ns.size());
    cycles_width = std::max(cycles_width, line.cycles.size());
  }
  std::string out = "\nLoad latency, one thread, each load's address read by the load before:\n";
  for (const Line& line : lines) {
    // Names are padded on the right and times on the left so the "ns" columns line up.
    std::string text = "  " + line.name + std::string(name_width - line.name.size(), ' ') + "  " +
                       std::string(ns_width - line.ns.size(), ' ') + line.ns + " ns";
    if (!line.cycles.empty()) {
      text += "  " + std::string(cycles_width - line.cycles.size(), ' ') + "(" + line.cycles +
              " cycles)";
    } else if (cycles_width > 0 && !line.note.empty()) {
      // A row with a note but no cycles is padded by the width of the missing cycles part, two
      // spaces plus "(" plus " cycles)" (11 characters) plus the number's width, so its note
      // starts where the others do.
      text += std::string(cycles_width + 11, ' ');
    }
    if (!line.note.empty()) text += "  " + line.note;
    out += text + "\n";
  }
  return out;
}

// Gives "latency":{"ns":...,"cycles":...} for a measured level; at the RAM level a page_local
// object (or null) goes inside before the closing brace, so the output is one member ready for an
// enclosing object.
std::string cache_latency_json_member(const CacheLatencyResult& latency, std::int32_t level) {
  const LoadLatency* row = level_latency(latency, level);
  if (row == nullptr) return "\"latency\":null";
  std::string out = "\"latency\":" + json_object(*row);
  if (level == kRamLevel) {
    out += ",\"page_local\":";
    if (latency.ram_page_local.ns > 0.0) {
      out += json_object(latency.ram_page_local) +
             ",\"bytes\":" + std::to_string(latency.page_local_bytes) +
             ",\"huge_pages\":" + (latency.page_local_huge_pages ? "true" : "false") + "}";
    } else {
      out += "null";
    }
  }
  return out + "}";
}

std::string cache_latency_csv_cells(const CacheLatencyResult& latency, std::int32_t level) {
  const LoadLatency* row = level_latency(latency, level);
  // Always two cells: an unmeasured level gives two empty ones, and the cycles cell is empty
  // without a clock reading.
  if (row == nullptr) return ",";
  return std::to_string(row->ns) + "," + (row->cycles > 0.0 ? std::to_string(row->cycles) : "");
}

}  // namespace vantorel
