/*
 * Runs the fixed three-step suite. After a yes to the confirmation, or at once when the command
 * line chose --submit or --no-submit, it prints the system information, may pin the process to one
 * socket and sizes the grid automatically. It then runs a two-second warmup, the compute benchmark
 * and the precision comparison, in that order. Each measurement becomes a submission record as
 * soon as it ends, and both records share one session id made after the warmup. The score box and
 * the combined phase conditions come next; only then is submission offered or done, with one post
 * per record.
 */
#include "app/full_suite.hpp"

#include <cstdint>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>

#include "app/config.hpp"
#include "app/sequences.hpp"
#include "app/sizing.hpp"
#include "app/submission_records.hpp"
#include "bench/compute_bench.hpp"
#include "bench/precision_bench.hpp"
#include "exec/warmup.hpp"
#include "platform/placement.hpp"
#include "platform/topology.hpp"
#include "report/compute_report.hpp"
#include "report/conditions_report.hpp"
#include "report/precision_table.hpp"
#include "report/system_info.hpp"
#include "report/text_format.hpp"
#include "submit/dialogue.hpp"
#include "submit/integrity.hpp"
#include "submit/results_url.hpp"

namespace vantorel {
namespace {

// Seventy-two '=' characters that frame both the opening heading and the completion heading.
const std::string kRule(72, '=');
// The first column is 27 characters wide and the second 18, matching format_score_box: setw(14)
// plus four spaces fills the value cell.
constexpr const char* kBoxBorder = "+---------------------------+------------------+";

// Text attributes of the console mapped onto ANSI sequences.
constexpr const char* kBrightCyan = "\x1b[96m";
constexpr const char* kBrightGreen = "\x1b[92m";
constexpr const char* kBrightYellow = "\x1b[93m";
constexpr const char* kRestore = "\x1b[0m";

// Returns false at end of input or on a read error, which both callers take as no answer and end
// the run with exit code 0.
bool read_answer(std::string& line) { return static_cast<bool>(std::getline(std::cin, line)); }

void announce_submission(const char* what, const std::string& nickname) {
  // The flush without a line break keeps the announcement visible while the post runs;
  // report_outcome then ends this same line.
  std::cout << "Submitting " << what << " results as \"" << nickname << "\"..." << std::flush;
}

// Ends the announcement line: " Done!" and the result's page, or " Failed!" and, on standard
// error, why and where. True when the server stored the result.
bool report_outcome(const SubmissionResult& result, const std::string& url) {
  if (result.success) {
    std::cout << " Done!\n";
    // The result page appears only when the server returned an id; a success without one prints
    // just " Done!".
    if (!result.result_id.empty()) {
      std::cout << "Result page: " << result_page_url(url, result.result_id) << "\n";
    }
    std::cout << std::flush;
    return true;
  }
  // Standard output is ended and flushed before the reason goes to standard error, so the two
  // streams appear in order on a shared terminal.
  std::cout << " Failed!\n" << std::flush;
  std::cerr << submission_failure_line(url, result.error) << "\n";
  return false;
}

}  // namespace

std::string full_suite_format_warning(const BenchConfig& config) {
  // Only text output passes silently, because the suite writes its reports as text whatever format
  // was requested.
  if (config.output == OutputFormat::Text) return {};
  return "Warning: the full suite prints text; add --mode=... for a JSON or CSV document\n";
}

std::string format_score_box(std::int32_t st_score, std::int32_t mt_score, bool color) {
  // When color is false, paint turns every sequence into an empty string, so both variants share
  // one layout and differ only in the escape sequences.
  const auto paint = [color](const char* sequence) { return color ? sequence : ""; };
  std::ostringstream out;
  out << kBoxBorder << "\n"
      << "|         SCORE             |      VALUE       |\n"
      << kBoxBorder << "\n";
  // Example: a score of 1234 prints ten spaces, the four digits and four more spaces, which fills
  // the 18-character value cell before the closing '|'.
  out << paint(kBrightCyan) << "|  Single-Thread Score      |" << paint(kBrightGreen)
      << std::setw(14) << st_score << "    " << paint(kRestore) << "|\n";
  out << paint(kBrightYellow) << "|  Multi-Thread Score       |" << paint(kBrightGreen)
      << std::setw(14) << mt_score << "    " << paint(kRestore) << "|\n";
  // The blank line after the closing border separates the box from the conditions block printed
  // next.
  out << kBoxBorder << "\n\n";
  return out.str();
}

int run_full_suite(const BenchConfig& input, const CpuInfo& cpu) {
  // This is a local copy because socket and size are overwritten below, before the records are
  // built from it.
  BenchConfig config = input;
  const std::string format_warning = full_suite_format_warning(config);
  if (!format_warning.empty()) std::cerr << format_warning;

  // The confirmation and the questions go where the user can see them (question_stream); the
  // lines after the answers stay on standard output.
  question_stream() << "\n"
                    << kRule << "\n"
                    << "                    CPU BENCHMARK SUITE\n"
                    << kRule << "\n\n"
                    << "This will run the benchmark suite including:\n"
                    << "  1. CPU Warmup (2 seconds)\n"
                    << "  2. Compute test (--mode=compute) - CPU peak performance\n"
                    << "  3. Precision test (--precision=all) - All data types\n\n"
                    << "Do you want to run the benchmark? (y/n): " << std::flush;
  std::string line;
  // Any choice other than Ask skips the confirmation and echoes "yes" as though it had been typed.
  if (config.submit != SubmitChoice::Ask) {
    // --submit or --no-submit: a run without questions.
    std::cout << "yes\n";
  } else {
    // End of input at the confirmation ends quietly with exit code 0 and without the cancellation
    // line.
    if (!read_answer(line)) return 0;
    // An empty or whitespace-only answer cancels, and so does any answer that is_yes_answer
    // rejects.
    if (trim_answer(line).empty() || !is_yes_answer(line)) {
      std::cout << "Benchmark cancelled.\n";
      return 0;
    }
  }

  std::cout << "\nStarting benchmark suite...\n" << std::flush;
  print_system_information(cpu);
  const std::string os_version = os_version_string();
  std::cout << "OS Version: " << os_version << "\n";

  // A negative selected_socket means no socket was chosen; a number at or above socket_count() is
  // refused with exit code 1 before anything is measured.
  if (config.selected_socket >= 0) {
    const std::uint32_t sockets = socket_count();
    if (static_cast<std::uint32_t>(config.selected_socket) >= sockets) {
      // Standard output is flushed first so the lines already printed come before the error.
      std::cout.flush();
      std::cerr << "Error: Socket " << config.selected_socket
                << " does not exist. System has " << sockets << " socket(s).\n";
      return 1;
    }
    // config.socket is filled in only in this branch; otherwise it keeps the value parsed from the
    // command line.
    config.socket = config.selected_socket;
    std::cout << "Restricting benchmark to socket " << config.selected_socket << "\n"
              << std::flush;
    const AffinityStatus status =
        restrict_process_to_socket(static_cast<std::uint32_t>(config.selected_socket));
    // A failed affinity call is only a warning, and the suite goes on.
    if (status != AffinityStatus::Success) {
      std::cerr << "Warning: Failed to set socket affinity: " << affinity_status_name(status)
                << "\n";
    }
  }

  const std::string quota =
      cpu_quota_warning(cpu_quota(), static_cast<std::uint32_t>(usable_processors().size()));
  // The quota warning goes to standard error and does not stop the run.
  if (!quota.empty()) std::cerr << quota << "\n";

  // Auto-sizing always runs here for the float type, and its grid replaces any size given on the
  // command line.
  const AutoSizeResult sized =
      choose_auto_size(PrecisionType::Float, AutoSizeParams{0.5, 512, 125751501});
  config.size = sized.grid;
  std::cout << "\nAuto-size: " << sized.grid.to_string() << " (" << sized.category << ", "
            << (sized.memory_bytes >> 20) << " MB)\n";

  std::cout << "\n[1/3] Warming up CPU (2 seconds)...\n" << std::flush;
  WarmupConfig warmup_config;
  warmup_config.duration_sec = 2;
  warmup_config.enabled = true;
  warmup_config.check_stability = true;
  warmup_config.stability_samples = 3;
  warmup_config.tolerance = 0.05;
  const WarmupResult warmup = run_warmup(warmup_config);
  std::cout << warmup_summary_text(warmup) << "\n";
  // The id is made once and given to both records, so the compute and precision records carry the
  // same session id.
  const std::string session_id = make_session_id();

  std::cout << "\n[2/3] Running compute benchmark (ST + MT)...\n" << std::flush;
  // Thread count 0 and high priority off are passed whatever the command line said; only the
  // socket choice comes from config.
  const ComputeThreadSetup setup = build_compute_setup(0, false, config.selected_socket);
  // This uses a 3 s warmup and a 10 s measurement, the same figures that single_run uses for
  // compute mode.
  const ComputeResult compute = run_compute_benchmark(setup, 3.0, 10.0);
  std::cout << format_compute_text(compute) << format_compute_measured_text(compute);
  const ComputeSubmission compute_record =
      compute_submission_from(compute, config, os_version, session_id);

  std::cout << "\n[3/3] Running precision comparison benchmark...\n" << std::flush;
  // The comparison runs on a copy forced to Mem mode and FP64, and config itself stays unchanged
  // for the records and the submission.
  BenchConfig precision_config = config;
  precision_config.mode = BenchMode::Mem;
  precision_config.precision = PrecisionType::FP64;
  const PrecisionComparison comparison = run_precision_comparison(precision_config, cpu, true);
  std::cout << format_precision_table(comparison, true);
  const PrecisionSubmission precision_record =
      precision_submission_from(comparison.results, config, os_version, session_id);

  std::cout << "\n"
            << kRule << "\n"
            << "                    BENCHMARK COMPLETE\n"
            << kRule << "\n\n";
  // Colour here follows supports_color(), not the no_color flag of config.
  std::cout << format_score_box(compute.st_score, compute.mt_score, supports_color());
  // Both measurements' phases in one block, after every report of the suite.
  std::vector<PhaseConditions> conditions = compute_record.conditions;
  // The compute phases come first and the precision phases after them, printed once as one block.
  conditions.insert(conditions.end(), precision_record.conditions.begin(),
                    precision_record.conditions.end());
  std::cout << format_conditions_text(conditions);

  // --no-submit ends here with exit code 0 after the full report.
  if (config.submit == SubmitChoice::No) {
    std::cout << "Results not submitted.\n";
    return 0;
  }
  if (config.submit == SubmitChoice::Ask) {
    question_stream() << "Would you like to submit your results to the benchmark server? (y/n): "
                      << std::flush;
    // End of input or an empty answer ends with 0 and no message; any other answer that is not a
    // yes prints that nothing was submitted.
    if (!read_answer(line) || trim_answer(line).empty()) return 0;
    if (!is_yes_answer(line)) {
      std::cout << "Results not submitted.\n";
      return 0;
    }
  }
  const std::string nickname = submission_nickname(config, std::cin, question_stream());

  BenchConfig submit_config = config;
  // A zero thread count is replaced by the number of usable processors, in the submission copy
  // only.
  if (submit_config.threads == 0) {
    submit_config.threads = static_cast<std::uint32_t>(usable_processors().size());
  }
  const std::string url = results_server_url(config.results_url);

  // The two posts go one after the other whatever the first one's outcome, each announced and
  // reported on its own line.
  announce_submission("compute", nickname);
  const bool compute_ok = report_outcome(
      post_compute_submission(compute_record, submit_config, cpu, nickname, url), url);
  announce_submission("precision", nickname);
  const bool precision_ok = report_outcome(
      post_precision_submission(precision_record, submit_config, cpu, nickname, url), url);
  // Only a submission the command line asked for decides the exit code.
  const bool requested = config.submit == SubmitChoice::Yes;
  // Example: with --submit, a stored compute result and a refused precision result give
  // kExitSubmissionFailed (4); the same outcome after an interactive yes gives 0.
  return requested && !(compute_ok && precision_ok) ? kExitSubmissionFailed : 0;
}

}  // namespace vantorel
