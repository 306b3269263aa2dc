#pragma once
#include <exception>
#include <new>
#include <ostream>

#include "app/config.hpp"
#include "platform/topology.hpp"

namespace vantorel {

// Exit codes of a run whose command line asked for submission (--submit); without it a
// submission never changes the exit code.
// The options make the result incomparable (or nothing was measured): nothing was sent.
constexpr int kExitCannotSubmit = 3;
// The server was unreachable, refused the result or failed: nothing was stored.
constexpr int kExitSubmissionFailed = 4;
// --fail-below: a headline figure is below the given percent of the baseline, or the
// comparison could not be made (too few results on the server, the server unreachable).
constexpr int kExitBelowBaseline = 5;

// The two sequences that main hands over to after the banner and the processor detection.
// Each returns the process exit code.
int run_full_suite(const BenchConfig& config, const CpuInfo& cpu);
int run_single(const BenchConfig& config, const CpuInfo& cpu);

// The process's one exception handler: runs `body` and returns its exit code; an escaping
// out-of-memory failure gives 2, any other standard exception 99, each after one line on `err`.
template <typename Body>
int run_with_exit_codes(Body&& body, std::ostream& err) {
  try {
    return body();
  } catch (const std::bad_alloc& e) {
    err << "Error: Out of memory - " << e.what() << '\n';
    return 2;
  } catch (const std::exception& e) {
    err << "Error: " << e.what() << '\n';
    return 99;
  }
}

}  // namespace vantorel
