#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <string>
#include <vector>

#include "support/run_program.hpp"

namespace vantorel {
namespace {

using testing::ProgramOptions;
using testing::ProgramRun;
using testing::run_vantorel;

ProgramRun compute_run(bool stderr_terminal) {
  ProgramOptions options;
  options.timeout_sec = 240;
  options.stderr_terminal = stderr_terminal;
  options.env = {
      {"TERM", "xterm"}, {"NO_COLOR", "1"}, {"VANTOREL_RESULTS_URL", "http://127.0.0.1:9"}};
  // --no-warmup blocks submission, so the run asks no question.
  return run_vantorel({"--mode=compute", "--no-warmup"}, options);
}

// The report with every number and the blanks that pad it replaced by '#': what must not
// depend on where standard error goes.
std::string shape_of(const std::string& report) {
  return std::regex_replace(report, std::regex(" *[0-9][0-9.]*"), "#");
}

TEST(ProgressLineSlow, ComputeRunRedrawsOnATerminalAndNeverOnAPipe) {
  // Both runs at once: the whole compute test takes about 40 s.
  auto piped = std::async(std::launch::async, [] { return compute_run(false); });
  const ProgramRun terminal = compute_run(true);
  const ProgramRun pipe = piped.get();
  ASSERT_EQ(terminal.exit_code, 0) << terminal.err;
  ASSERT_EQ(pipe.exit_code, 0) << pipe.err;

  std::vector<std::string> phases = {"Compute test: Single-Core", "Compute test: All-Cores"};
  if (terminal.out.find("SIMD Single") != std::string::npos) {
    phases.push_back("Compute test: SIMD Single");
    phases.push_back("Compute test: SIMD Multi");
  }
  for (const std::string& phase : phases) {
    SCOPED_TRACE(phase);
    // Redrawn in place while the phase runs: several distinct lines, each after a '\r'.
    const std::regex line("\r" + phase + "  ([0-9.]+)/10\\.0 s  \\[[#.]{20}\\]");
    std::vector<std::string> seen;
    for (auto it = std::sregex_iterator(terminal.err.begin(), terminal.err.end(), line);
         it != std::sregex_iterator(); ++it) {
      if (seen.empty() || seen.back() != (*it)[1]) seen.push_back((*it)[1]);
    }
    EXPECT_GE(seen.size(), 3u) << terminal.err.substr(0, 2000);
    EXPECT_EQ(pipe.err.find(phase), std::string::npos);
  }
  // Every line is erased: the terminal's text ends with blanks between two '\r'.
  EXPECT_TRUE(std::regex_search(terminal.err, std::regex("\r +\r$")))
      << terminal.err.substr(0, 2000);
  EXPECT_EQ(pipe.err.find('\r'), std::string::npos);
  EXPECT_EQ(terminal.out.find('\r'), std::string::npos);
  EXPECT_EQ(shape_of(terminal.out), shape_of(pipe.out));
}

}  // namespace
}  // namespace vantorel
