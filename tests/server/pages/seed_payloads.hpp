#pragma once
// Submissions built by the client's own payload builders, for seeding a results server in
// the page tests and the page benchmark.
#include <cstdint>
#include <string>
#include <vector>

#include "bench/compute_bench.hpp"
#include "submit/payloads.hpp"

namespace vantorel::seed {

struct SeedModel {
  const char* vendor;
  const char* model;
  std::int32_t physical;
  std::int32_t logical;
  double st_gflops;  // typical single-core rate
};

inline const std::vector<SeedModel>& seed_models() {
  static const std::vector<SeedModel> models = {
      {"AuthenticAMD", "AMD Ryzen 9 7950X 16-Core Processor", 16, 32, 7.9},
      {"AuthenticAMD", "AMD Ryzen 7 5800X 8-Core Processor", 8, 16, 6.1},
      {"AuthenticAMD", "AMD EPYC 7763 64-Core Processor", 64, 128, 5.2},
      {"GenuineIntel", "13th Gen Intel(R) Core(TM) i9-13900K", 24, 32, 8.3},
      {"GenuineIntel", "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz", 4, 8, 3.9},
      {"GenuineIntel", "Intel(R) Xeon(R) Gold 6338 CPU @ 2.00GHz", 32, 64, 4.4},
  };
  return models;
}

// A fixed pseudo-random sequence, so every run seeds the same database.
struct Lcg {
  std::uint64_t state;
  double next() {  // in [0, 1)
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
};

inline CpuInfo seed_cpu(const SeedModel& m) {
  CpuInfo cpu;
  cpu.arch = "x86_64";
  cpu.vendor = m.vendor;
  cpu.model = m.model;
  cpu.logical_cores = m.logical;
  cpu.physical_cores = m.physical;
  cpu.cache.l1_data = 48 * 1024;
  cpu.cache.l2 = 1024 * 1024;
  cpu.cache.l3 = 32 * 1024 * 1024;
  cpu.cache.has_l1 = cpu.cache.has_l2 = cpu.cache.has_l3 = true;
  cpu.socket_count = 1;
  return cpu;
}

inline SubmissionPlatform seed_platform() {
  SubmissionPlatform platform;
  platform.simd.sse2 = platform.simd.avx = platform.simd.avx2 = true;
  platform.os_version = "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64 x86_64";
  return platform;
}

inline BenchConfig seed_config(std::int32_t threads) {
  BenchConfig config;
  config.size = GridSize{256, 256, 256};
  config.threads = static_cast<std::uint32_t>(threads);
  config.repeats = 5;
  return config;
}

// A compute payload of model `m` with rates scaled by `factor` (about 1); `serial` makes the
// measured times, and so the document's token, unique.
inline std::string compute_payload(const SeedModel& m, double factor, std::size_t serial,
                                   const std::string& nickname, const std::string& session_id,
                                   const std::string& os_version = "") {
  ComputeSubmission s;
  // Whole micro-GFLOPS print exactly in the nine decimals sent, so the server scores the
  // digits the client scored; the serial keeps every document's token apart.
  const auto micro = [](double gflops) {
    return static_cast<double>(static_cast<std::int64_t>(gflops * 1e6));
  };
  s.st_gflops = micro(m.st_gflops * factor) / 1e6;
  s.mt_gflops =
      (micro(m.st_gflops * factor * m.physical * 0.85) + static_cast<double>(serial)) / 1e6;
  const ComputeScores scores = compute_scores(s.st_gflops, s.mt_gflops);
  s.st_time_sec = 10.0;
  s.mt_time_sec = 10.0;
  s.st_threads = 1;
  s.mt_threads = m.logical;
  s.st_score = scores.st_score;
  s.mt_score = scores.mt_score;
  s.overall_score = scores.overall_score;
  s.simd_level = "scalar_fp64";
  s.min_mhz = 3000.0;
  s.max_mhz = 4700.0;
  s.avg_mhz = 4450.0;
  s.frequency_available = true;
  s.session_id = session_id;
  SubmissionPlatform platform = seed_platform();
  if (!os_version.empty()) platform.os_version = os_version;
  return build_compute_payload(s, seed_config(m.logical), seed_cpu(m), nickname, platform);
}

inline std::string precision_payload(const SeedModel& m, double factor, const std::string& nickname,
                                     const std::string& session_id) {
  PrecisionSubmission s;
  s.session_id = session_id;
  const struct {
    const char* name;
    double bytes;
    bool integer;
    bool emulated;
    double rate;
  } types[] = {{"fp64", 8, false, false, 1.0},
               {"float", 4, false, false, 2.0},
               {"fp16", 2, false, true, 0.6},
               {"int8", 1, true, false, 3.1},
               {"fp4", 0.5, false, true, 0.05}};
  for (const auto& t : types) {
    PrecisionSubmissionEntry e;
    e.precision = t.name;
    e.fp16_mode = "emulated";
    e.bytes_per_element = t.bytes;
    e.is_integer = t.integer;
    e.is_emulated = t.emulated;
    e.gflops_avg = m.st_gflops * m.physical * factor * t.rate * 4.0;
    e.gflops_max = e.gflops_avg * 1.02;
    e.time_min_sec = 0.010;
    e.time_avg_sec = 0.011;
    e.time_stddev_sec = 0.0004;
    e.iterations = 10;
    e.total_flops = static_cast<std::uint64_t>(e.gflops_avg * 1e9 * e.time_avg_sec);
    s.entries.push_back(e);
  }
  return build_precision_payload(s, seed_config(m.logical), seed_cpu(m), nickname, seed_platform());
}

struct SeedDocument {
  std::string body;
  std::string kind;
};

// `count` compute results spread over the models (rates within ±15 % of the model's), every
// tenth with a precision comparison of the same session; result `hostile_at` carries the
// nickname `hostile`.
inline std::vector<SeedDocument> seed_documents(std::size_t count, std::size_t hostile_at,
                                                const std::string& hostile,
                                                std::size_t first_serial = 0) {
  std::vector<SeedDocument> documents;
  Lcg random{12345 + first_serial};
  const auto& models = seed_models();
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t i = first_serial + n;
    const SeedModel& m = models[i % models.size()];
    const double factor = 0.85 + 0.3 * random.next();
    const std::string nickname = i == hostile_at ? hostile : "user" + std::to_string(i);
    const std::string session = i % 10 == 0 ? "seed-" + std::to_string(i) : std::string();
    documents.push_back({compute_payload(m, factor, i, nickname, session), "compute"});
    if (!session.empty()) {
      documents.push_back({precision_payload(m, factor, nickname, session), "precision"});
    }
  }
  return documents;
}

}  // namespace vantorel::seed
