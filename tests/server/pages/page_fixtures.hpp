/*
 * Builds in-memory page view records for page tests, with no database behind them. row fills every
 * text field of a result row with one string and fixed numbers; compute_result widens it into a
 * full result; precision_result, single_result and cache_result each start from compute_result,
 * switch the kind or mode and add their own rows. With one string in every text field, a test can
 * pass markup or odd bytes and see where any field lands on the page.
 */
#pragma once
#include <string>
#include <string_view>

#include "server/pages/views.hpp"

namespace vantorel::page_fixtures {

// Every text field of the records holds `text`; the numbers are fixed.
inline ResultRowView row(const std::string& text, std::int64_t overall = 1234) {
  ResultRowView r;
  r.id = text;
  r.kind = "compute";
  r.nickname = text;
  r.cpu_vendor = text;
  r.cpu_model = text;
  r.physical_cores = 8;
  r.logical_cores = 16;
  r.st_score = overall / 2;
  r.mt_score = overall * 2;
  r.overall_score = overall;
  // Precision figures are 10, 20, 30 and so on by position.
  for (std::size_t i = 0; i < kPagePrecisionCount; ++i) {
    r.precision_gflops[i] = 10.0 * static_cast<double>(i + 1);
  }
  r.os_version = text;
  r.received_unix = 1797333779;
  return r;
}

// The model median of 1100 and count of 3 are fixed whatever the scores.
inline ResultView compute_result(const std::string& text, std::int64_t overall = 1234) {
  ResultView v;
  v.row = row(text, overall);
  v.cpu_arch = text;
  v.instructions = text;
  v.l1_data_kb = 48;
  v.l2_kb = 1280;
  v.l3_kb = 0;
  v.client_version = text;
  v.session_id = text;
  v.st_time_sec = 2.5;
  v.st_gflops = 50.0;
  v.st_threads = 1;
  v.mt_time_sec = 2.5;
  v.mt_gflops = 400.0;
  v.mt_threads = 16;
  v.simd_level = text;
  v.frequency_available = true;
  v.min_mhz = 3000.0;
  v.max_mhz = 4500.0;
  v.avg_mhz = 4200.0;
  v.partner_id = text;
  v.partner_kind = "precision";
  v.model_median_overall = 1100.0;
  v.model_count = 3;
  return v;
}

inline PrecisionRowView precision_row(const std::string& precision, double gflops) {
  PrecisionRowView p;
  p.precision = precision;
  p.fp16_mode = precision == "fp16" ? "emulated" : "";
  // Only fp64 (8) and float (4) get their own sizes; every other precision, fp16 and fp4 included,
  // gets 1.
  p.bytes_per_element = precision == "fp64" ? 8 : precision == "float" ? 4 : 1;
  p.is_integer = precision == "int8";
  p.is_emulated = precision == "fp16" || precision == "fp4";
  p.time_min_sec = 0.001;
  p.time_avg_sec = 0.002;
  p.gflops_avg = gflops;
  p.gflops_max = gflops;
  return p;
}

inline ResultView precision_result(const std::string& text) {
  ResultView v = compute_result(text);
  v.row.kind = "precision";
  // float and int8 share 300 GFLOPS, so pages meet a tie for the best precision.
  v.precision_rows = {precision_row("fp64", 100.0), precision_row("float", 300.0),
                      precision_row("fp16", 80.0), precision_row("int8", 300.0),
                      precision_row("fp4", 5.0)};
  return v;
}

inline ResultView single_result(const std::string& text) {
  ResultView v = compute_result(text);
  v.row.kind = "single";
  v.mode = "mem";
  v.precision = "float";
  v.size_x = v.size_y = v.size_z = 256;
  v.threads = 16;
  v.repeats = 5;
  v.time_avg_sec = 0.01;
  v.gflops_avg = 20.0;
  return v;
}

// A cache result with its four levels; the RAM level's working set does not fit, nor L2's.
inline ResultView cache_result(const std::string& text) {
  ResultView v = single_result(text);
  v.mode = "cache";
  v.row.mode = "cache";
  v.row.bandwidth_gbs = 21.5;
  const char* names[] = {"L1", "L2", "L3", "RAM"};
  // Cache sizes are a third above the working set by integer arithmetic: 36864 × 4 / 3 = 49152.
  // L1's bandwidth is 36864 / 0.0000012345 / 1e9 ≈ 29.86 GB/s, and GFLOPS are a quarter of that.
  const std::int64_t sizes[] = {36864, 1572864, 25165824, 134217720};
  const double times[] = {0.0000012345, 0.0000456789, 0.0031234567, 0.0062426};
  for (std::size_t i = 0; i < 4; ++i) {
    CacheLevelView level;
    level.level = names[i];
    level.data_size_bytes = sizes[i];
    level.cache_size_bytes = sizes[i] * 4 / 3;
    level.time_min_sec = times[i];
    level.time_avg_sec = times[i] * 1.5;
    level.bandwidth_gbs = static_cast<double>(sizes[i]) / times[i] / 1e9;
    level.gflops = level.bandwidth_gbs / 4;
    level.fits_in_cache = i == 0 || i == 2;
    v.cache_levels.push_back(level);
  }
  return v;
}

}  // namespace vantorel::page_fixtures
