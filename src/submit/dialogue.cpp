/*
 * Runs the client's side of submitting a result: it settles consent and a nickname from the
 * command line or by asking, posts one payload through SubmissionClient, and reports the outcome.
 * Each public interactive flow is a thin wrapper that picks its streams and hands
 * submit_interactive a lambda that builds its payload. submit_interactive keeps a fixed order:
 * consent, then nickname, then the post, then the printed outcome. The overloads that take streams
 * let callers drive the dialogue with their own streams, and the post_* and *_direct functions
 * skip every question and line of output.
 */
#include "submit/dialogue.hpp"

#include <unistd.h>

#include <iostream>

#include "platform/terminal.hpp"
#include "submit/http_client.hpp"
#include "submit/payloads.hpp"

namespace vantorel {
namespace {

// Shared by the interactive flows; `build` makes the payload for the nickname.
// Questions go to `ask`, everything after the answers to `out`; the command line's --submit,
// --no-submit and --nickname answer the questions they cover.
template <typename BuildPayload>
bool submit_interactive(const char* announcement, const BenchConfig& config,
                        const std::string& base_url, std::istream& in, std::ostream& ask,
                        std::ostream& out, std::ostream& err, BuildPayload build) {
  // Consent comes first: when it is declined, no nickname is asked and nothing is posted, and the
  // caller gets false just as for a failed post.
  if (!submission_consent(config, in, ask)) return false;
  const std::string nickname = submission_nickname(config, in, ask);
  // The announcement is flushed before the request starts, so the user sees it while the post
  // runs; " Done!" or " Failed!" then finishes the same line.
  out << announcement << '"' << nickname << "\"..." << std::flush;
  // The payload is built only now, because it needs the nickname that was just settled.
  const SubmissionResult result = SubmissionClient{}.submit(base_url, build(nickname));
  if (result.success) {
    out << " Done!\n"
        << "Result ID: " << result.result_id << "\n";
    // A success with an empty id prints no page line, so no address ending in "/results/" is
    // shown.
    if (!result.result_id.empty()) {
      out << "Result page: " << result_page_url(base_url, result.result_id) << "\n";
    }
  } else if (config.submit == SubmitChoice::Yes) {
    // The command line asked for this submission: its failure is an error of the run.
    out << " Failed!\n" << std::flush;
    err << submission_failure_line(base_url, result.error) << "\n";
  } else {
    out << " Failed!\n"
        << "Error: " << result.error << "\n";
  }
  // Both streams are flushed so the whole outcome is written before the caller writes anything
  // more.
  out << std::flush;
  err << std::flush;
  return result.success;
}

// Where the lines after the answers go: standard output unless it holds a document.
std::ostream& outcome_stream(const BenchConfig& config) {
  // With text output, the outcome lines follow the benchmark's text on standard output. Otherwise
  // standard output is flushed first, so the document already buffered there is not held back
  // behind lines that go to standard error.
  if (config.output == OutputFormat::Text) return std::cout;
  std::cout.flush();
  return std::cerr;
}

}  // namespace

bool submission_consent(const BenchConfig& config, std::istream& in, std::ostream& out) {
  // The switch has no default case, so any value other than Yes or No reaches the prompt.
  switch (config.submit) {
    case SubmitChoice::Yes:
      return true;
    case SubmitChoice::No:
      return false;
    case SubmitChoice::Ask:
      break;
  }
  return prompt_submit(in, out);
}

std::string submission_nickname(const BenchConfig& config, std::istream& in, std::ostream& out) {
  // A nickname made only of blanks counts as none: "  " trims to "" and falls through to the next
  // rule.
  const std::string given = trim_answer(config.nickname);
  if (!given.empty()) return given;
  // Under --submit, neither consent nor nickname reads from `in`, so such a run never waits for
  // input.
  if (config.submit == SubmitChoice::Yes) return "Anonymous";
  return prompt_nickname(in, out);
}

std::string trim_answer(std::string_view line) {
  constexpr std::string_view kBlanks = " \t\r\n";
  // Example: "  bob\r\n" gives first = 2 and last = 4, so substr(2, 3) is "bob".
  const std::size_t first = line.find_first_not_of(kBlanks);
  // An empty or all-blank line returns here, before find_last_not_of could also return npos.
  if (first == std::string_view::npos) return {};
  const std::size_t last = line.find_last_not_of(kBlanks);
  return std::string(line.substr(first, last - first + 1));
}

bool is_yes_answer(std::string_view line) {
  const std::string answer = trim_answer(line);
  // Only exact matches count, so "yEs", "yeah" or an empty line all mean no.
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}

bool questions_on_stderr(bool stdin_terminal, bool stdout_terminal) {
  return stdin_terminal && !stdout_terminal;
}

std::ostream& question_stream() {
  // Both checks look at the descriptors, so the choice follows the real redirections of this
  // process and not the C++ streams.
  if (!questions_on_stderr(is_terminal(STDIN_FILENO), is_terminal(STDOUT_FILENO))) return std::cout;
  std::cout.flush();
  return std::cerr;
}

bool prompt_submit() { return prompt_submit(std::cin, question_stream()); }

bool prompt_submit(std::istream& in, std::ostream& out) {
  out << "\nWould you like to submit your results to the benchmark server? (y/n): " << std::flush;
  std::string line;
  // A failed read (end of input) means no without calling is_yes_answer.
  if (!std::getline(in, line)) return false;
  return is_yes_answer(line);
}

std::string prompt_nickname() { return prompt_nickname(std::cin, question_stream()); }

std::string prompt_nickname(std::istream& in, std::ostream& out) {
  out << "Enter your nickname (press Enter for Anonymous): " << std::flush;
  std::string line;
  // End of input and a blank or all-blank answer both give "Anonymous", so the result is never
  // empty.
  if (!std::getline(in, line)) return "Anonymous";
  std::string nickname = trim_answer(line);
  return nickname.empty() ? "Anonymous" : nickname;
}

bool submit_compute_interactive(const ComputeSubmission& submission, const BenchConfig& config,
                                const CpuInfo& cpu, const std::string& base_url) {
  return submit_compute_interactive(submission, config, cpu, base_url, std::cin, question_stream(),
                                    outcome_stream(config), std::cerr);
}

bool submit_precision_interactive(const PrecisionSubmission& submission, const BenchConfig& config,
                                  const CpuInfo& cpu, const std::string& base_url) {
  return submit_precision_interactive(submission, config, cpu, base_url, std::cin,
                                      question_stream(), outcome_stream(config), std::cerr);
}

bool submit_single_interactive(const BenchResult& result, const BenchConfig& config,
                               const CpuInfo& cpu, const std::string& base_url) {
  return submit_single_interactive(result, config, cpu, base_url, std::cin, question_stream(),
                                   outcome_stream(config), std::cerr);
}

bool submit_compute_interactive(const ComputeSubmission& submission, const BenchConfig& config,
                                const CpuInfo& cpu, const std::string& base_url, std::istream& in,
                                std::ostream& out) {
  // One stream serves as `ask`, `out` and `err`, so under --submit the failure line also lands on
  // `out`.
  return submit_compute_interactive(submission, config, cpu, base_url, in, out, out, out);
}

bool submit_compute_interactive(const ComputeSubmission& submission, const BenchConfig& config,
                                const CpuInfo& cpu, const std::string& base_url, std::istream& in,
                                std::ostream& ask, std::ostream& out, std::ostream& err) {
  return submit_interactive("Submitting compute results as ", config, base_url, in, ask, out, err,
                            [&](const std::string& nickname) {
                              return build_compute_payload(submission, config, cpu, nickname);
                            });
}

bool submit_precision_interactive(const PrecisionSubmission& submission, const BenchConfig& config,
                                  const CpuInfo& cpu, const std::string& base_url, std::istream& in,
                                  std::ostream& out) {
  return submit_precision_interactive(submission, config, cpu, base_url, in, out, out, out);
}

bool submit_precision_interactive(const PrecisionSubmission& submission, const BenchConfig& config,
                                  const CpuInfo& cpu, const std::string& base_url, std::istream& in,
                                  std::ostream& ask, std::ostream& out, std::ostream& err) {
  return submit_interactive("Submitting precision comparison results as ", config, base_url, in,
                            ask, out, err, [&](const std::string& nickname) {
                              return build_precision_payload(submission, config, cpu, nickname);
                            });
}

bool submit_single_interactive(const BenchResult& result, const BenchConfig& config,
                               const CpuInfo& cpu, const std::string& base_url, std::istream& in,
                               std::ostream& out) {
  return submit_single_interactive(result, config, cpu, base_url, in, out, out, out);
}

bool submit_single_interactive(const BenchResult& result, const BenchConfig& config,
                               const CpuInfo& cpu, const std::string& base_url, std::istream& in,
                               std::ostream& ask, std::ostream& out, std::ostream& err) {
  return submit_interactive("Submitting results as ", config, base_url, in, ask, out, err,
                            [&](const std::string& nickname) {
                              return build_single_payload(result, config, cpu, nickname);
                            });
}

bool submit_cache_interactive(const CacheBenchResult& result, const BenchConfig& config,
                              const CpuInfo& cpu, const std::string& base_url) {
  return submit_cache_interactive(result, config, cpu, base_url, std::cin, question_stream(),
                                  outcome_stream(config), std::cerr);
}

bool submit_cache_interactive(const CacheBenchResult& result, const BenchConfig& config,
                              const CpuInfo& cpu, const std::string& base_url, std::istream& in,
                              std::ostream& ask, std::ostream& out, std::ostream& err) {
  // A cache run uses the same announcement as a single run; only the payload builder differs.
  return submit_interactive("Submitting results as ", config, base_url, in, ask, out, err,
                            [&](const std::string& nickname) {
                              return build_cache_payload(result, config, cpu, nickname);
                            });
}

std::string result_page_url(const std::string& base_url, const std::string& result_id) {
  // find_last_not_of('/') drops every trailing slash: "host/api//" ends at the 'i' and gives
  // "host/api/results/<id>". An empty or all-slash base gives npos, so the result is just
  // "/results/<id>".
  const std::size_t end = base_url.find_last_not_of('/');
  return base_url.substr(0, end == std::string::npos ? 0 : end + 1) + "/results/" + result_id;
}

std::string submission_failure_line(const std::string& base_url, const std::string& reason) {
  // Only `base_url` goes through terminal_safe_text; `reason` is joined as given.
  return "Error: submission to " + terminal_safe_text(base_url) + " failed: " + reason;
}

SubmissionResult post_compute_submission(const ComputeSubmission& submission,
                                         const BenchConfig& config, const CpuInfo& cpu,
                                         const std::string& nickname, const std::string& base_url) {
  // A default-constructed client is made for each call, and its answer is returned with the result
  // id or the error text.
  return SubmissionClient{}.submit(base_url,
                                   build_compute_payload(submission, config, cpu, nickname));
}

SubmissionResult post_precision_submission(const PrecisionSubmission& submission,
                                           const BenchConfig& config, const CpuInfo& cpu,
                                           const std::string& nickname,
                                           const std::string& base_url) {
  return SubmissionClient{}.submit(base_url,
                                   build_precision_payload(submission, config, cpu, nickname));
}

bool submit_compute_direct(const ComputeSubmission& submission, const BenchConfig& config,
                           const CpuInfo& cpu, const std::string& nickname,
                           const std::string& base_url) {
  // Only the success flag is kept; the id and the error text of the answer are dropped.
  return post_compute_submission(submission, config, cpu, nickname, base_url).success;
}

bool submit_precision_direct(const PrecisionSubmission& submission, const BenchConfig& config,
                             const CpuInfo& cpu, const std::string& nickname,
                             const std::string& base_url) {
  // Same as the compute case: the precision answer is reduced to whether the server stored the
  // result.
  return post_precision_submission(submission, config, cpu, nickname, base_url).success;
}

}  // namespace vantorel
