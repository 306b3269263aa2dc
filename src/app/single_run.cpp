/*
 * Runs one selected measurement and reports it. run_single refuses an unusable baseline first,
 * then sizes the grid, checks and applies the socket choice, warns about --time and the CPU quota,
 * sets the kernel selection, prints system information, runs or skips the warmup and checks
 * memory. It then hands over to the compute, cache, all-precision or single-type runner. Each
 * runner builds a JSON document with its phase conditions, picks the report for the output format
 * and passes both to report_with_comparison, then to finish_with_submission. The comparison's
 * failure wins the exit code over the submission's.
 */
#include <cstdint>
#include <iostream>
#include <new>
#include <sstream>
#include <string>

#include "app/compare_run.hpp"
#include "app/config.hpp"
#include "app/sequences.hpp"
#include "app/sizing.hpp"
#include "app/submission_records.hpp"
#include "bench/cache_bench.hpp"
#include "bench/compute_bench.hpp"
#include "bench/grid_bench.hpp"
#include "bench/precision_bench.hpp"
#include "exec/warmup.hpp"
#include "platform/cpu_features.hpp"
#include "platform/memory.hpp"
#include "platform/placement.hpp"
#include "platform/topology.hpp"
#include "report/cache_latency_report.hpp"
#include "report/cache_report.hpp"
#include "report/compute_report.hpp"
#include "report/conditions_report.hpp"
#include "report/precision_table.hpp"
#include "report/results_json.hpp"
#include "report/single_run_report.hpp"
#include "report/system_info.hpp"
#include "submit/dialogue.hpp"
#include "submit/results_url.hpp"
#include "submit/submission.hpp"

namespace vantorel {
namespace {

// These are the warmup and measurement lengths of compute mode, in seconds; --time does not change
// them.
constexpr double kComputeWarmupSec = 3.0;
constexpr double kComputeDurationSec = 10.0;

// These are the same sizing figures that the full suite passes to choose_auto_size.
AutoSizeParams sequence_sizing() { return AutoSizeParams{0.5, 512, 125751501}; }

// Only `enabled` varies; with false, run_warmup is still called, and its result feeds the cache
// mode's warmup_performed.
WarmupConfig sequence_warmup(bool enabled) {
  WarmupConfig warmup;
  warmup.duration_sec = 2;
  warmup.enabled = enabled;
  warmup.check_stability = true;
  warmup.stability_samples = 3;
  warmup.tolerance = 0.05;
  return warmup;
}

// A thread count of 0 is replaced by the number of processors this process may use.
std::uint32_t effective_threads(const BenchConfig& config) {
  return config.threads != 0 ? config.threads
                             : static_cast<std::uint32_t>(usable_processors().size());
}

// Returns a copy with that count filled in, for the submission calls, which then never receive 0.
BenchConfig with_effective_threads(const BenchConfig& config) {
  BenchConfig copy = config;
  copy.threads = effective_threads(config);
  return copy;
}

// The exit code of a run whose comparison and submission both ended: the comparison's
// failure first, since --fail-below is what a CI job asks about.
int first_failure(int compared, int submitted) { return compared != 0 ? compared : submitted; }

// Shared by the memory check in run_single and the allocation failure in run_one_type, both of
// which end with exit code 2.
void print_insufficient_memory(std::uint64_t required, std::uint64_t available) {
  std::cerr << "Error: Insufficient memory for benchmark.\n"
            << "  Required: " << format_memory_size(required) << "\n"
            << "  Available: " << format_memory_size(available) << "\n";
}

// After the report: the offer of submission, the line saying why there is none, or, when the
// command line asked for submission (--submit, in every output format), its outcome as the
// exit code. `measured` is false when the run produced nothing to submit; `submit` runs the
// flow and returns whether the server stored the result.
template <typename Submit>
int finish_with_submission(const BenchConfig& config, bool measured, Submit submit) {
  const bool requested = config.submit == SubmitChoice::Yes;
  // JSON or CSV output without --submit ends here with 0, adding no offer and no disabled line to
  // the document on standard output.
  if (config.output != OutputFormat::Text && !requested) return 0;
  // Submission runs only when something was measured and the options allow it; a failed store
  // matters to the exit code only with --submit.
  if (measured && submission_allowed(config)) {
    const bool stored = submit();
    return requested && !stored ? kExitSubmissionFailed : 0;
  }
  // Without --submit, the run only says why submission is off, and only when there were results to
  // submit.
  if (!requested) {
    if (measured) {
      std::cout << "\n[Submission disabled: " << submission_block_reason(config) << "]\n";
    }
    return 0;
  }
  // Example: --submit on a cache run with no levels prints "cannot submit: the run measured
  // nothing" and returns 3.
  std::cout.flush();
  std::cerr << "Error: cannot submit: "
            << (measured ? submission_block_reason(config) : "the run measured nothing") << "\n";
  return kExitCannotSubmit;
}

int run_compute_mode(const BenchConfig& config, const CpuInfo& cpu, bool progress,
                     const ComparisonPlan& plan) {
  // With warmup on, compute mode adds its own 3 s warmup on top of the general warmup that
  // run_single has already run.
  const double warmup_sec = config.warmup ? kComputeWarmupSec : 0.0;
  if (progress) {
    std::cout << "\nRunning compute benchmark (ST + MT)...\n";
    if (warmup_sec > 0) {
      // The cast makes 3.0 print as 3.
      std::cout << "Warmup: " << static_cast<long long>(warmup_sec) << " seconds\n";
    } else {
      std::cout << "Warmup: Skipped\n";
    }
    std::cout.flush();
  }
  const ComputeThreadSetup setup =
      build_compute_setup(config.threads, config.high_priority, config.selected_socket);
  const ComputeResult result = run_compute_benchmark(setup, warmup_sec, kComputeDurationSec);

  const std::vector<PhaseConditions> conditions = compute_conditions(result);
  // The JSON with conditions is built for every format, because report_with_comparison receives it
  // next to whichever report was chosen.
  const std::string json = with_conditions_member(format_compute_json(result), conditions);
  std::string report;
  switch (config.output) {
    case OutputFormat::Json: report = json; break;
    case OutputFormat::Csv: report = format_compute_csv(result); break;
    case OutputFormat::Text:
      report = format_compute_text(result) + format_compute_measured_text(result) +
               format_conditions_text(conditions);
      break;
  }
  // Compute and cache pass a thread count of 0 here, while the array modes pass the effective
  // count.
  const int compared = report_with_comparison(plan, config, cpu, 0, json, report);
  const int submitted = finish_with_submission(config, true, [&] {
    // The record is built only inside the callback, so only when submission actually goes ahead.
    const ComputeSubmission submission =
        compute_submission_from(result, config, os_version_string(), std::string());
    return submit_compute_interactive(submission, config, cpu,
                                      results_server_url(config.results_url));
  });
  return first_failure(compared, submitted);
}

int run_cache_mode(const BenchConfig& config, const CpuInfo& cpu, bool progress,
                   const WarmupResult& warmup, const ComparisonPlan& plan) {
  if (progress) std::cout << "\nRunning cache-level benchmarks...\n" << std::flush;
  // config.threads is passed as given, 0 included; the effective count is filled in only for the
  // submission.
  CacheBenchResult result = run_cache_benchmark(config.threads, config.repeats);
  // The result records whether the warmup in run_single actually ran.
  result.warmup_performed = warmup.performed;

  const std::vector<PhaseConditions> conditions = cache_conditions(result);
  const std::string json = with_conditions_member(format_cache_report_json(result), conditions);
  std::string report;
  switch (config.output) {
    case OutputFormat::Json: report = json; break;
    case OutputFormat::Csv: report = format_cache_report_csv(result); break;
    case OutputFormat::Text:
      report = format_cache_report_text(result) + format_cache_latency_text(result) +
               format_conditions_text(conditions);
      break;
  }
  const int compared = report_with_comparison(plan, config, cpu, 0, json, report);
  // Cache size warnings go to standard error, and only with text output.
  if (config.output == OutputFormat::Text) {
    for (const std::string& warning : cache_size_warnings(result)) std::cerr << warning;
  }
  // An empty list of levels counts as nothing measured.
  const int submitted = finish_with_submission(config, !result.levels.empty(), [&] {
    return submit_cache_interactive(result, with_effective_threads(config), cpu,
                                    results_server_url(config.results_url));
  });
  return first_failure(compared, submitted);
}

int run_comparison(const BenchConfig& config, const CpuInfo& cpu, const ComparisonPlan& plan) {
  PrecisionComparison comparison =
      run_precision_comparison(config, cpu, config.output == OutputFormat::Text);
  // no_color drives both the comparison's own flag and the table formatting below.
  comparison.use_color = !config.no_color;

  const std::string json = format_precision_json_with_conditions(comparison.results);
  std::string report;
  switch (config.output) {
    case OutputFormat::Json: report = json; break;
    case OutputFormat::Csv: report = format_precision_csv(comparison.results); break;
    case OutputFormat::Text:
      report = format_precision_table(comparison, !config.no_color) +
               format_conditions_text(precision_conditions(comparison.results));
      break;
  }
  const int compared =
      report_with_comparison(plan, config, cpu, effective_threads(config), json, report);
  const int submitted = finish_with_submission(config, !comparison.results.empty(), [&] {
    const PrecisionSubmission submission =
        precision_submission_from(comparison.results, config, std::string(), std::string());
    return submit_precision_interactive(submission, with_effective_threads(config), cpu,
                                        results_server_url(config.results_url));
  });
  return first_failure(compared, submitted);
}

// One element type of an array mode: the mode's own kernel over the configured grid.
int run_one_type(const BenchConfig& config, const CpuInfo& cpu, const ComparisonPlan& plan) {
  GridRun run;
  // Only an allocation failure is caught here; any other exception reaches the handler in
  // run_with_exit_codes and gives 99.
  try {
    run = run_grid_benchmark(config.mode, config.precision, config, cpu);
  } catch (const std::bad_alloc&) {
    // The grids passed the memory check but could not all be had (another process took the
    // memory meanwhile, or an address-space limit): the same answer as the check's.
    print_insufficient_memory(config.size.memory_requirement(config.precision, 3),
                              available_physical_memory());
    return 2;
  }
  const PrecisionResult& result = run.result;
  const std::uint32_t threads = effective_threads(config);
  const std::vector<PhaseConditions> conditions{
      bench_conditions(precision_display_name(config.precision, true), result.result)};
  // The JSON form always comes from a copy set to Json output, so the comparison receives JSON
  // even when text or CSV was asked for.
  BenchConfig as_json = config;
  as_json.output = OutputFormat::Json;
  const std::string json = with_conditions_member(
      format_single_run_report(result, as_json, cpu, threads, &run.facts), conditions);
  std::string report = format_single_run_report(result, config, cpu, threads, &run.facts);
  // For JSON output, the format's own report is replaced by the version that carries the
  // conditions member.
  if (config.output == OutputFormat::Json) report = json;
  // Only text output gets the conditions block appended; CSV stays as format_single_run_report
  // made it.
  if (config.output == OutputFormat::Text) report += format_conditions_text(conditions);
  const int compared = report_with_comparison(plan, config, cpu, threads, json, report);
  const int submitted = finish_with_submission(config, true, [&] {
    return submit_single_interactive(result.result, with_effective_threads(config), cpu,
                                     results_server_url(config.results_url));
  });
  return first_failure(compared, submitted);
}

}  // namespace

ComputeSubmission compute_submission_from(const ComputeResult& result, const BenchConfig& config,
                                          const std::string& os_version,
                                          const std::string& session_id) {
  ComputeSubmission submission;
  // The single-core and all-core figures are copied one to one, with the thread counts narrowed to
  // int32.
  submission.st_time_sec = result.single_core.time_sec;
  submission.st_gflops = result.single_core.gflops;
  submission.st_score = result.st_score;
  submission.st_threads = static_cast<std::int32_t>(result.single_core.threads);
  submission.mt_time_sec = result.all_cores.time_sec;
  submission.mt_gflops = result.all_cores.gflops;
  submission.mt_score = result.mt_score;
  submission.mt_threads = static_cast<std::int32_t>(result.all_cores.threads);
  submission.overall_score = result.overall_score;
  // The compute record always names scalar FP64 as its SIMD level, whatever the kernel selection
  // is.
  submission.simd_level = "scalar_fp64";
  submission.socket_count = static_cast<std::int32_t>(socket_count());
  submission.selected_socket = config.selected_socket;
  submission.os_version = os_version;
  submission.session_id = session_id;
  submission.conditions = compute_conditions(result);
  // The frequency fields and frequency_available keep their defaults unless the measurement
  // produced valid figures.
  if (result.frequency.valid) {
    submission.min_mhz = result.frequency.min_mhz;
    submission.max_mhz = result.frequency.max_mhz;
    submission.avg_mhz = result.frequency.avg_mhz;
    submission.frequency_available = true;
  }
  return submission;
}

PrecisionSubmission precision_submission_from(const std::vector<PrecisionResult>& results,
                                              const BenchConfig& config,
                                              const std::string& os_version,
                                              const std::string& session_id) {
  PrecisionSubmission submission;
  // Makes one entry per result row, in the given order; an empty list gives a record with no
  // entries.
  for (const PrecisionResult& row : results) {
    PrecisionSubmissionEntry entry;
    entry.precision = precision_name(row.type);
    // fp16_mode is filled in for every row, not only for FP16 rows.
    entry.fp16_mode = row.fp16_emulated ? "emulated" : "native";
    entry.bytes_per_element = row.info.bytes_per_element;
    entry.is_integer = row.info.is_integer;
    entry.is_emulated = row.info.is_emulated;
    entry.time_min_sec = row.result.time_min;
    entry.time_avg_sec = row.result.time_avg;
    entry.time_stddev_sec = row.result.time_stddev;
    entry.gflops_avg = row.result.gflops_avg;
    entry.gflops_max = row.result.gflops_max;
    entry.total_flops = row.result.total_flops;
    entry.iterations = row.result.iterations;
    submission.entries.push_back(entry);
  }
  submission.socket_count = static_cast<std::int32_t>(socket_count());
  submission.selected_socket = config.selected_socket;
  submission.os_version = os_version;
  submission.session_id = session_id;
  submission.conditions = precision_conditions(results);
  return submission;
}

int run_single(const BenchConfig& input, const CpuInfo& cpu) {
  BenchConfig config = input;
  const bool text = config.output == OutputFormat::Text;
  const bool progress = text && !config.quiet;

  // A baseline that cannot be used is refused before anything is measured.
  ComparisonPlan plan;
  // BaselineError is the only exception caught here, and it exits with 1 before any warmup or
  // measurement.
  try {
    plan = prepare_comparison(config);
  } catch (const BaselineError& e) {
    std::cout.flush();
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
  }

  // An explicit size on the command line takes precedence over auto-sizing.
  if (config.auto_size && !config.size_specified) {
    const AutoSizeResult sized = choose_auto_size(config.precision, sequence_sizing());
    config.size = sized.grid;
    if (progress) {
      std::cout << "\nAuto-size: " << sized.grid.to_string() << " (" << sized.category << ", "
                << (sized.memory_bytes >> 20) << " MB)\n";
    }
  }

  if (config.selected_socket >= 0) {
    const std::uint32_t sockets = socket_count();
    // Socket numbers start at 0, so on a system with two sockets only 0 and 1 pass.
    if (static_cast<std::uint32_t>(config.selected_socket) >= sockets) {
      std::cerr << "Error: Socket " << config.selected_socket
                << " does not exist. System has " << sockets << " socket(s).\n";
      return 1;
    }
    if (progress) {
      std::cout << "\nRestricting benchmark to socket " << config.selected_socket << "\n";
    }
    const AffinityStatus status =
        restrict_process_to_socket(static_cast<std::uint32_t>(config.selected_socket));
    // The affinity warning appears only with text output, whereas the full suite always prints it.
    if (status != AffinityStatus::Success && text) {
      std::cerr << "Warning: Failed to set socket affinity: " << affinity_status_name(status)
                << "\n";
    }
  }

  // The array modes time whole sweeps for at least --time; the other measurements are fixed.
  const bool timed_by_option = (config.mode == BenchMode::Mem ||
                                config.mode == BenchMode::Stencil ||
                                config.mode == BenchMode::Matmul3D) &&
                               !config.compare_all;
  // Example: a stencil run with --time passes silently, while the same option with compare_all set
  // or in cache mode prints the warning.
  if (config.time_specified && !timed_by_option) {
    std::cerr << "Warning: --time does not change the measurement in this mode\n";
  }
  const std::string quota = cpu_quota_warning(cpu_quota(), effective_threads(config));
  if (!quota.empty()) std::cerr << quota << "\n";

  // The kernel selection is shared state: force_scalar is set and refresh() is called before any
  // benchmark runs, so kernels chosen afterwards see it.
  KernelSelection& selection = kernel_selection();
  selection.force_scalar = config.force_scalar;
  selection.refresh();

  if (text) {
    // The flush keeps the buffered auto-size and socket lines ahead of the system information.
    std::cout.flush();
    print_system_information(cpu);
  }

  WarmupResult warmup;
  if (config.warmup) {
    if (progress) std::cout << "\nWarming up CPU...\n" << std::flush;
    warmup = run_warmup(sequence_warmup(true));
    if (progress) std::cout << warmup_summary_text(warmup) << "\n";
  } else {
    // The disabled warmup still goes through run_warmup, so warmup holds a result for cache mode.
    warmup = run_warmup(sequence_warmup(false));
    if (progress) std::cout << "\nWarmup: Skipped (--no-warmup)\n";
  }
  std::cout.flush();

  // With compare_all, the memory check sizes three grids as FP64; otherwise it uses the selected
  // precision.
  const PrecisionType memory_type = config.compare_all ? PrecisionType::FP64 : config.precision;
  const MemoryCheck memory = check_memory(config.size, memory_type, 3);
  // Insufficient memory stops the run with exit code 2 before any mode runs, compute and cache
  // included.
  if (!memory.sufficient) {
    print_insufficient_memory(memory.required, memory.available);
    return 2;
  }

  // Compute and cache ignore compare_all; every other mode goes either to the all-type comparison
  // or to one element type.
  switch (config.mode) {
    case BenchMode::Compute: return run_compute_mode(config, cpu, progress, plan);
    case BenchMode::Cache: return run_cache_mode(config, cpu, progress, warmup, plan);
    default: break;
  }
  if (config.compare_all) return run_comparison(config, cpu, plan);
  return run_one_type(config, cpu, plan);
}

}  // namespace vantorel
