#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_config.hpp"
#include "bench/precision_bench.hpp"
#include "platform/cpu_features.hpp"
#include "platform/topology.hpp"
#include "submit/submission.hpp"

namespace vantorel {

// Digest of "vendor|model|arch|logical|physical"; texts as stored, not escaped.
std::string hardware_fingerprint(const CpuInfo& cpu);

// The digests from the texts a payload carries: numbers exactly as written in the document
// (fixed9_text for doubles, plain decimal for integers), texts unescaped. The record forms
// below are built on these, so a server that reads a document's own number texts computes
// the same digest as the client that wrote it.
struct FingerprintTexts {
  std::string vendor;
  std::string model;
  std::string arch;
  std::string logical_cores;
  std::string physical_cores;
};
std::string hardware_fingerprint(const FingerprintTexts& texts);

struct ComputeTokenTexts {
  std::string nx, ny, nz;
  std::string mt_threads;
  std::string st_gflops, mt_gflops;
  std::string st_score, mt_score;
};
std::string compute_token(const ComputeTokenTexts& texts, std::string_view fingerprint);

struct PrecisionTokenEntryTexts {
  std::string precision;
  std::string gflops_avg;
  std::string time_min_sec;
};
struct PrecisionTokenTexts {
  std::string nx, ny, nz;
  std::string threads;
  std::vector<PrecisionTokenEntryTexts> entries;
};
std::string precision_token(const PrecisionTokenTexts& texts, std::string_view fingerprint);

struct SingleTokenTexts {
  std::string mode;
  std::string nx, ny, nz;
  std::string precision;
  std::string threads, repeats;
  std::string time_avg, time_min, gflops_avg, gflops_max;
  std::string total_flops;
};
std::string single_token(const SingleTokenTexts& texts, std::string_view fingerprint);

// Each token is the digest of the submitted numbers joined by "|", ending with the
// fingerprint digest (64 hex digits, no "sha256:" prefix). `config.threads` must hold the
// effective thread count that the payload carries.
std::string compute_token(const ComputeSubmission& submission, const BenchConfig& config,
                          std::string_view fingerprint);
std::string precision_token(const PrecisionSubmission& submission, const BenchConfig& config,
                            std::string_view fingerprint);
std::string single_token(const BenchResult& result, const BenchConfig& config,
                         std::string_view fingerprint);

// Names of the available instruction sets joined by ",", or "Scalar" when none is.
std::string instruction_set_list();
std::string instruction_set_list(const SimdCapabilities& caps);

// "<ms since the epoch in hex>-<hex><hex>" with two random 16-bit values; a new one per call.
std::string make_session_id();
// The identifier for a given clock reading and generator seed (MT19937, first two outputs).
std::string session_id_for_seed(std::int64_t epoch_ms, std::uint32_t seed);
// The identifier text for given parts; no part has leading zeros.
std::string session_id_text(std::int64_t epoch_ms, std::uint16_t first, std::uint16_t second);

}  // namespace vantorel
