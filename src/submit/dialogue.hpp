#pragma once
#include <iosfwd>
#include <string>
#include <string_view>

#include "bench/cache_bench.hpp"
#include "bench/precision_bench.hpp"
#include "core/run_config.hpp"
#include "platform/topology.hpp"
#include "submit/http_client.hpp"
#include "submit/submission.hpp"

namespace vantorel {

// `line` without the blanks, tabs, carriage returns and line feeds at both ends.
std::string trim_answer(std::string_view line);

// The answer rule of every yes/no question: after trimming, only "y", "Y", "yes", "Yes" and
// "YES" mean yes.
bool is_yes_answer(std::string_view line);

// Where questions are written: standard error when the answers come from a terminal but
// standard output goes elsewhere (a file, a pipe), so that the user sees what is asked;
// standard output otherwise, also when both are redirected (scripts piping their answers). Pure.
bool questions_on_stderr(bool stdin_terminal, bool stdout_terminal);
// The stream for this process's questions by that rule; standard output is flushed first when
// the questions go to standard error, so that nothing written before arrives after them.
std::ostream& question_stream();

// Asks for consent on the question stream and reads one line of standard input; end of input
// means no.
bool prompt_submit();
bool prompt_submit(std::istream& in, std::ostream& out);

// The consent as the command line gave it (--submit yes, --no-submit no), else asked.
bool submission_consent(const BenchConfig& config, std::istream& in, std::ostream& out);
// The --nickname text when given (trimmed, not empty), "Anonymous" under --submit without
// one, else asked.
std::string submission_nickname(const BenchConfig& config, std::istream& in, std::ostream& out);

// Asks for a nickname; an empty answer or end of input gives "Anonymous". Never empty.
std::string prompt_nickname();
std::string prompt_nickname(std::istream& in, std::ostream& out);

// The page of a stored result on the results server: `base_url` without trailing slashes,
// then "/results/" and the id.
std::string result_page_url(const std::string& base_url, const std::string& result_id);

// "Error: submission to <base_url> failed: <reason>", the line that ends a failed submission
// that the command line asked for (--submit) and each failed one of the full suite.
std::string submission_failure_line(const std::string& base_url, const std::string& reason);

// Consent, nickname, then one submission to `base_url` with the outcome printed: " Done!",
// the result id and its page, or " Failed!" and why. True when the server stored the result.
// `config.threads` must hold the effective thread count.
// Questions go to the question stream. The lines after the answers go to standard output
// with text output, else to standard error (standard output holds the document). The reason
// of a failure goes with them, or, under --submit, to standard error as
// submission_failure_line().
bool submit_compute_interactive(const ComputeSubmission& submission, const BenchConfig& config,
                                const CpuInfo& cpu, const std::string& base_url);
bool submit_precision_interactive(const PrecisionSubmission& submission, const BenchConfig& config,
                                  const CpuInfo& cpu, const std::string& base_url);
bool submit_single_interactive(const BenchResult& result, const BenchConfig& config,
                               const CpuInfo& cpu, const std::string& base_url);

// As above with every question and line on `out`.
bool submit_compute_interactive(const ComputeSubmission& submission, const BenchConfig& config,
                                const CpuInfo& cpu, const std::string& base_url, std::istream& in,
                                std::ostream& out);
bool submit_precision_interactive(const PrecisionSubmission& submission, const BenchConfig& config,
                                  const CpuInfo& cpu, const std::string& base_url, std::istream& in,
                                  std::ostream& out);
bool submit_single_interactive(const BenchResult& result, const BenchConfig& config,
                               const CpuInfo& cpu, const std::string& base_url, std::istream& in,
                               std::ostream& out);
// As above with the questions on `ask`, the lines after the answers on `out` and the failure
// line of --submit on `err`.
bool submit_compute_interactive(const ComputeSubmission& submission, const BenchConfig& config,
                                const CpuInfo& cpu, const std::string& base_url, std::istream& in,
                                std::ostream& ask, std::ostream& out, std::ostream& err);
bool submit_precision_interactive(const PrecisionSubmission& submission, const BenchConfig& config,
                                  const CpuInfo& cpu, const std::string& base_url, std::istream& in,
                                  std::ostream& ask, std::ostream& out, std::ostream& err);
bool submit_single_interactive(const BenchResult& result, const BenchConfig& config,
                               const CpuInfo& cpu, const std::string& base_url, std::istream& in,
                               std::ostream& ask, std::ostream& out, std::ostream& err);

// The single-run flow for a cache run: build_cache_payload() instead of build_single_payload().
bool submit_cache_interactive(const CacheBenchResult& result, const BenchConfig& config,
                              const CpuInfo& cpu, const std::string& base_url);
bool submit_cache_interactive(const CacheBenchResult& result, const BenchConfig& config,
                              const CpuInfo& cpu, const std::string& base_url, std::istream& in,
                              std::ostream& ask, std::ostream& out, std::ostream& err);

// One submission without questions or output, with the server's answer: the result id, or
// the error text.
SubmissionResult post_compute_submission(const ComputeSubmission& submission,
                                         const BenchConfig& config, const CpuInfo& cpu,
                                         const std::string& nickname, const std::string& base_url);
SubmissionResult post_precision_submission(const PrecisionSubmission& submission,
                                           const BenchConfig& config, const CpuInfo& cpu,
                                           const std::string& nickname,
                                           const std::string& base_url);

// One submission without questions or output; true when the server stored the result.
bool submit_compute_direct(const ComputeSubmission& submission, const BenchConfig& config,
                           const CpuInfo& cpu, const std::string& nickname,
                           const std::string& base_url);
bool submit_precision_direct(const PrecisionSubmission& submission, const BenchConfig& config,
                             const CpuInfo& cpu, const std::string& nickname,
                             const std::string& base_url);

}  // namespace vantorel
