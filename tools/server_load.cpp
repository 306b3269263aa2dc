// Load generator for vantorel-server: N concurrent clients post distinct, valid documents
// (written by the client's own payload builder) or fetch result lists, each request on a
// fresh connection like the benchmark client; prints requests per second and latency
// percentiles. Start the server with --rate-limit=0.
//
//   vantorel_server_load --url=http://127.0.0.1:8080 --clients=8 --seconds=10 --mode=submit
//   vantorel_server_load --url=... --mode=fill --count=100000 --kinds=mix
//   vantorel_server_load --url=... --mode=list --seconds=10
// --kinds=compute, precision or single posts documents of that kind only; --keep-alive=yes
// keeps each client's connection open between requests.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "submit/payloads.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Documents of one kind, or of all three in turn (a full-suite run sends a compute and a
// precision document, a single benchmark run one document of its mode).
std::string document(std::uint64_t n, std::uint64_t salt, const std::string& kinds) {
  vantorel::CpuInfo cpu;
  cpu.vendor = n % 3 == 0 ? "AuthenticAMD" : "GenuineIntel";
  cpu.model = "Load CPU model " + std::to_string(n % 97);
  cpu.logical_cores = 16;
  cpu.physical_cores = 8;
  vantorel::SubmissionPlatform platform;
  platform.simd.sse2 = platform.simd.avx = platform.simd.avx2 = true;
  platform.os_version = "Linux";
  vantorel::BenchConfig config;
  config.threads = 16;
  const std::string nickname = "load" + std::to_string(n % 50);
  // Example: n = 1234 with salt 0 gives 234 × 0.01 = 2.34; the salt adds only a tiny fraction,
  // which keeps values from differing runs apart.
  const double spread = static_cast<double>(n % 1000) * 0.01 + static_cast<double>(salt) * 1e-9;
  static const char* const kMix[] = {"compute", "precision", "single"};
  // With "mix", n = 0, 1, 2, 3 pick compute, precision, single, compute. Any other value is used
  // as given, and anything but "compute" or "precision" falls through to the single-run branch.
  const std::string kind = kinds == "mix" ? kMix[n % 3] : kinds;
  if (kind == "compute") {
    vantorel::ComputeSubmission s;
    // st_time_sec varies with the salt and mt_time_sec with n, so documents differ both within a
    // run and between runs.
    s.st_time_sec = 10.0 + static_cast<double>(salt) * 1e-6;
    s.st_gflops = 5.0 + spread;
    s.st_threads = 1;
    s.mt_time_sec = 10.0 + static_cast<double>(n) * 1e-9;
    s.mt_gflops = 40.0 + spread * 8.0;
    s.mt_threads = 16;
    s.st_score = static_cast<std::int32_t>(100.0 * s.st_gflops);
    s.mt_score = static_cast<std::int32_t>(100.0 * s.mt_gflops);
    s.overall_score = static_cast<std::int32_t>(s.mt_score * 0.7 + s.st_score * 0.3);
    s.simd_level = "scalar_fp64";
    s.os_version = "Linux";
    return vantorel::build_compute_payload(s, config, cpu, nickname, platform);
  }
  if (kind == "precision") {
    vantorel::PrecisionSubmission s;
    const char* names[] = {"float", "fp64", "fp16", "int8", "fp4"};
    for (int i = 0; i < 5; ++i) {
      vantorel::PrecisionSubmissionEntry e;
      e.precision = names[i];
      e.fp16_mode = "emulated";
      // Only the fifth entry ("fp4") gets 0.5 bytes per element and only "int8" is integer;
      // entries from "fp16" on are emulated. gflops_avg falls as 100, 50, 33.3, 25, 20 before the
      // spread is added.
      e.bytes_per_element = i == 4 ? 0.5 : 4.0;
      e.is_integer = i == 3;
      e.is_emulated = i >= 2;
      e.time_min_sec = 0.01 + static_cast<double>(n) * 1e-9;
      e.time_avg_sec = e.time_min_sec * 1.01;
      e.gflops_avg = 100.0 / (i + 1) + spread;
      e.gflops_max = e.gflops_avg * 1.02;
      // salt is below 1,000,000, so salt × 10^9 stays below 10^15 and fits comfortably in 64 bits.
      e.total_flops = salt * 1'000'000'000ull + n;
      e.iterations = 5000;
      s.entries.push_back(e);
    }
    s.os_version = "Linux";
    return vantorel::build_precision_payload(s, config, cpu, nickname, platform);
  }
  config.mode = vantorel::BenchMode::Mem;
  vantorel::BenchResult result;
  result.time_avg = 0.5 + static_cast<double>(n) * 1e-7 + static_cast<double>(salt) * 1e-3;
  result.time_min = 0.49;
  result.gflops_avg = 50.0 + spread * 10.0;
  result.gflops_max = result.gflops_avg * 1.01;
  result.total_flops = 1000000000ull + n;
  return vantorel::build_single_payload(result, config, cpu, nickname, platform);
}

// Returns the text after the first argument that starts with "--name="; if none does, the fallback
// is returned.
std::string option(int argc, char** argv, const char* name, const char* fallback) {
  const std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return argv[i] + prefix.size();
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string url = option(argc, argv, "url", "http://127.0.0.1:8080");
  const int clients = std::stoi(option(argc, argv, "clients", "8"));
  const double seconds = std::stod(option(argc, argv, "seconds", "10"));
  const std::string mode = option(argc, argv, "mode", "submit");
  const std::uint64_t count = std::stoull(option(argc, argv, "count", "100000"));
  const std::string kinds = option(argc, argv, "kinds", "mix");
  const bool keep_alive = option(argc, argv, "keep-alive", "no") == "yes";
  // The system clock count modulo 1,000,000 gives a value from 0 to 999999 that usually differs
  // from run to run.
  const auto salt = static_cast<std::uint64_t>(
      std::chrono::system_clock::now().time_since_epoch().count() % 1000000);

  // A shared ticket counter. Each request takes a distinct n across all threads, so in fill mode
  // exactly `count` requests are sent, for n = 0 to count - 1.
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> failures{0};
  std::mutex mutex;
  std::vector<double> latencies_ms;
  const auto start = Clock::now();
  // Requests already in flight at `end` still finish, so the measured elapsed time can exceed
  // `seconds`.
  const auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const char* list_paths[] = {"/api/results?sort=overall&limit=50",
                              "/api/results?limit=50&offset=1000",
                              "/api/results?cpu=model%201&sort=gflops&limit=50",
                              "/api/results?nickname=load7&limit=50",
                              "/api/results?kind=compute&sort=overall&limit=50&offset=500",
                              "/api/results?kind=precision&sort=fp32&cpu=model%202&limit=50"};
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    // Each thread keeps its own client and latency list and merges the list under the mutex only
    // once, when it finishes. The other captured state is either read-only or atomic.
    threads.emplace_back([&] {
      std::vector<double> mine;
      httplib::Client client(url);
      client.set_connection_timeout(10, 0);
      client.set_read_timeout(30, 0);
      client.set_keep_alive(keep_alive);
      client.set_tcp_nodelay(true);
      for (;;) {
        const std::uint64_t n = next++;
        // Fill mode ignores `seconds`, and the timed modes ignore `count`.
        if (mode == "fill" ? n >= count : Clock::now() >= end) break;
        const auto before = Clock::now();
        bool ok = false;
        if (mode == "list") {
          // The paths rotate with n, taking n % 6.
          const auto answer = client.Get(list_paths[n % std::size(list_paths)]);
          ok = answer && answer->status == 200;
        } else {
          const auto answer =
              client.Post("/api/submit", document(n, salt, kinds), "application/json");
          // A submission counts only with status 201 and a list request only with 200. A transport
          // error gives an empty answer and also counts as a failure.
          ok = answer && answer->status == 201;
        }
        // Failed requests are timed and counted in `requests` too. Without keep-alive, each
        // latency includes the connection setup.
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        if (!ok) ++failures;
      }
      std::lock_guard lock(mutex);
      latencies_ms.insert(latencies_ms.end(), mine.begin(), mine.end());
    });
  }
  for (auto& thread : threads) thread.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(latencies_ms.begin(), latencies_ms.end());
  const auto percentile = [&](double p) {
    if (latencies_ms.empty()) return 0.0;
    // The index is truncated, not interpolated. With 11 latencies, p50 picks index 5 and p99 picks
    // index 9 (0.99 × 10 = 9.9), not the maximum, which is printed separately from back().
    return latencies_ms[static_cast<std::size_t>(p * static_cast<double>(latencies_ms.size() - 1))];
  };
  std::printf(
      "mode=%s keep-alive=%s clients=%d requests=%zu failures=%llu seconds=%.2f rate=%.0f/s "
      "p50=%.2f ms p99=%.2f ms max=%.2f ms\n",
      mode.c_str(), keep_alive ? "yes" : "no", clients, latencies_ms.size(), static_cast<unsigned long long>(failures.load()),
      elapsed, static_cast<double>(latencies_ms.size()) / elapsed, percentile(0.50),
      percentile(0.99), latencies_ms.empty() ? 0.0 : latencies_ms.back());
  // Any failed request makes the exit status 1.
  return failures == 0 ? 0 : 1;
}
