#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_on_terminal.hpp"
#include "support/run_program.hpp"

namespace vantorel {
namespace {

using testing::ProgramOptions;
using testing::ProgramRun;
using testing::run_vantorel;
using testing::run_vantorel_on_terminal;
using testing::TerminalRun;
using testing::TypedAnswer;

constexpr const char* kConsent =
    "Would you like to submit your results to the benchmark server? (y/n): ";
constexpr const char* kConfirmation = "Do you want to run the benchmark? (y/n): ";

// Submissions must never leave the machine, whatever the built-in address says.
const std::vector<std::pair<std::string, std::string>> kEnv = {
    {"VANTOREL_RESULTS_URL", "http://127.0.0.1:9"}, {"NO_COLOR", "1"}};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// `vantorel ... > out.txt` typed at a terminal: the questions must reach the terminal, not the
// file, or the user sees a program that hangs after its report.
TEST(TerminalDialogue, QuestionsReachTheTerminalWhenOutputGoesToAFile) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string question;
    std::string file_holds;
    std::string file_ends_with;
  };
  const Case cases[] = {
      // The default grid instead of one sized from free memory: quick, and still comparable.
      {"single run", {"--mode=mem", "--no-auto-size", "-q"}, kConsent, " CPU BENCHMARK RESULTS ",
       "+\n"},
      {"full suite", {}, kConfirmation, "", "Benchmark cancelled.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TerminalRun r =
        run_vantorel_on_terminal(c.args, {TypedAnswer{c.question, "n"}}, kEnv, 90);
    EXPECT_FALSE(r.timed_out) << r.terminal;
    EXPECT_EQ(r.exit_code, 0) << r.terminal;
    EXPECT_TRUE(contains(r.terminal, c.question)) << r.terminal;
    EXPECT_FALSE(contains(r.file, "(y/n)")) << r.file;
    EXPECT_TRUE(contains(r.file, c.file_holds)) << r.file;
    // On a busy machine the measurement conditions follow the report.
    const std::string report = r.file.substr(0, r.file.find("\nMeasurement conditions:\n"));
    ASSERT_GE(report.size(), c.file_ends_with.size());
    EXPECT_EQ(report.substr(report.size() - c.file_ends_with.size()), c.file_ends_with);
  }
}

TEST(FullSuiteOutput, MachineReadableFormatAloneGetsAHint) {
  const std::string hint =
      "Warning: the full suite prints text; add --mode=... for a JSON or CSV document\n";
  for (const char* format : {"--output=json", "--output=csv"}) {
    SCOPED_TRACE(format);
    ProgramOptions options;
    options.env = kEnv;
    options.timeout_sec = 30;
    // Input is closed: the suite ends at its first question.
    const ProgramRun r = run_vantorel({format}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.substr(0, hint.size()), hint);
    EXPECT_TRUE(contains(r.out, kConfirmation));
  }
  ProgramOptions options;
  options.env = kEnv;
  const ProgramRun text = run_vantorel({}, options);
  EXPECT_FALSE(contains(text.err, "Warning: the full suite")) << text.err;
}

}  // namespace
}  // namespace vantorel
