#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {

// Plain records the page builders read. The server fills them from stored results; every
// text in them may come from a submission and is escaped by the builders.

// The columns of the precision tables, in the order the client measures the types; the
// client submits FP32 as "float".
inline constexpr const char* kPagePrecisions[] = {"fp64", "fp32", "fp16", "int8", "fp4"};
inline constexpr std::size_t kPagePrecisionCount = 5;

// One row of a precision comparison as submitted.
struct PrecisionRowView {
  std::string precision;  // as submitted: "fp64", "float" (FP32), "fp16", "int8", "fp4", ...
  std::string fp16_mode;  // "emulated" or "native" for fp16, else empty
  double bytes_per_element = 0.0;
  bool is_integer = false;
  bool is_emulated = false;
  double time_min_sec = 0.0;
  double time_avg_sec = 0.0;
  double time_stddev_sec = 0.0;
  double gflops_avg = 0.0;
  double gflops_max = 0.0;
};

// One stored result in a list (leaderboard, CPU page).
struct ResultRowView {
  std::string id;
  std::string kind;  // "compute", "precision" or "single"
  std::string mode;  // the benchmark mode: "compute", "precision_all", "mem", "cache", ...
  std::string nickname;
  std::string cpu_vendor;
  std::string cpu_model;
  std::int64_t physical_cores = 0;
  std::int64_t logical_cores = 0;
  std::int64_t st_score = 0;
  std::int64_t mt_score = 0;
  std::int64_t overall_score = 0;
  // GFLOPS (GOPS for int8) per kPagePrecisions entry, when the result measured it.
  std::optional<double> precision_gflops[kPagePrecisionCount];
  // Main-memory GB/s: the RAM level of a cache result, the rate of a mem-mode result.
  std::optional<double> bandwidth_gbs;
  std::string os_version;
  std::int64_t received_unix = 0;  // seconds since 1970, UTC
  // Other work, steal, a falling clock or spread repeats disturbed a phase of the run;
  // `disturbed_note` says which and by how much (the badge's title).
  bool disturbed = false;
  std::string disturbed_note;
};

// One level of a cache result as submitted.
struct CacheLevelView {
  std::string level;  // "L1", "L2", "L3" or "RAM"
  std::int64_t data_size_bytes = 0;
  std::int64_t cache_size_bytes = 0;
  double time_avg_sec = 0.0;
  double time_min_sec = 0.0;
  double bandwidth_gbs = 0.0;
  double gflops = 0.0;
  bool fits_in_cache = false;
};

// Everything one result page shows.
struct ResultView {
  ResultRowView row;
  std::string cpu_arch;
  std::int64_t socket_count = 1;
  std::int64_t selected_socket = -1;
  std::string instructions;
  std::int64_t l1_data_kb = 0;
  std::int64_t l2_kb = 0;
  std::int64_t l3_kb = 0;
  std::string client_version;
  std::string session_id;

  // "benchmark" member: mode, size, precision, threads, repeats.
  std::string mode;
  std::string precision;
  std::int64_t size_x = 0, size_y = 0, size_z = 0;
  std::int64_t threads = 0;
  std::int64_t repeats = 0;

  // Compute results.
  double st_time_sec = 0.0;
  double st_gflops = 0.0;
  std::int64_t st_threads = 0;
  double mt_time_sec = 0.0;
  double mt_gflops = 0.0;
  std::int64_t mt_threads = 0;
  std::string simd_level;
  bool frequency_available = false;
  double min_mhz = 0.0, max_mhz = 0.0, avg_mhz = 0.0;

  // Precision results, in submitted order.
  std::vector<PrecisionRowView> precision_rows;

  // Single-run results.
  double time_avg_sec = 0.0;
  double time_min_sec = 0.0;
  double time_stddev_sec = 0.0;
  double gflops_avg = 0.0;
  double gflops_max = 0.0;
  std::uint64_t total_flops = 0;
  // Cache results: the four levels, when the client sent them.
  std::vector<CacheLevelView> cache_levels;

  // The other result of the same full-suite run, when stored.
  std::optional<std::string> partner_id;
  std::string partner_kind;

  // Median overall score of the same CPU model over `model_count` compute results.
  std::optional<double> model_median_overall;
  std::int64_t model_count = 0;
};

// Per CPU model: how many compute results and their median overall score.
struct CpuModelSummaryView {
  std::string vendor;
  std::string model;
  std::int64_t count = 0;
  double median_overall = 0.0;
  std::int64_t best_overall = 0;
};

// The leaderboard tabs: three orders of the compute results, the precision comparison, and
// the main-memory bandwidth of cache and mem-mode results.
enum class LeaderboardTab { Overall, SingleThread, MultiThread, Precision, Memory };

// What the user asked for in the query string, already validated.
struct LeaderboardQuery {
  LeaderboardTab tab = LeaderboardTab::Overall;
  // Column key: "overall_score", "st_score", "mt_score" or "received" on the compute tabs,
  // "gflops_<precision>" or "received" on the precision tab, "bandwidth_gbs" or "received" on
  // the memory tab.
  std::string sort;
  bool descending = true;
  std::string cpu;     // substring of the CPU model
  std::string vendor;  // exact vendor text, empty for any
  std::int64_t min_cores = 0;
  std::string nickname;    // exact nickname
  bool clean_only = true;  // leave out results whose measurement was disturbed
  std::int64_t page = 1;   // 1-based
  std::int64_t page_size = 50;
};

struct LeaderboardView {
  LeaderboardQuery query;
  std::vector<ResultRowView> rows;          // the current page, in order
  std::int64_t total = 0;                   // rows matching the filter over all pages
  std::vector<std::string> vendors;         // choices for the vendor filter
  std::vector<CpuModelSummaryView> models;  // ranked by median overall score, descending
};

struct CompareView {
  std::vector<ResultView> results;       // the first is the base of every ratio
  std::vector<std::string> missing_ids;  // asked for but not stored
};

struct CpuModelView {
  std::string vendor;
  std::string model;
  std::vector<ResultRowView> results;  // compute results, best overall score first (a page)
  std::int64_t total = 0;              // compute results of the model
  std::vector<double> overall_scores;  // of all of them, for the histogram
  std::optional<double> median_overall;
};

}  // namespace vantorel
