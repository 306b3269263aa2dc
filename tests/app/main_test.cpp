/*
 * Runs the built program as a child process through run_vantorel and checks its exit code,
 * standard output and standard error. Version and help runs end with code 0 and output only.
 * Option errors end with code 1, the message and any hint on standard error, and the full help on
 * standard output. The banner appears only for text output, and failed writes to standard output
 * end with code 99 unless the reader went away with SIGPIPE ignored. A last test calls
 * run_with_exit_codes directly to map escaping exceptions to exit codes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/sequences.hpp"
#include "platform/topology.hpp"
#include "support/run_program.hpp"

namespace vantorel {
namespace {

using testing::ProgramOptions;
using testing::ProgramRun;
using testing::run_vantorel;

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
  return text.empty() ? "(no arguments)" : text;
}

// Input is closed, so a run that reaches a question ends at once.
ProgramRun run(const std::vector<std::string>& args) {
  ProgramOptions options;
  // The limit bounds runs that go on to measure, such as the banner test, if one hangs.
  options.timeout_sec = 30;
  return run_vantorel(args, options);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whichever of -v or -h comes first decides the output, and arguments after it, even bad ones, are
// never examined. Help still wins after a valid --output=json.
TEST(Entry, VersionAndHelpEndAtOnce) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string help = usage_text(VANTOREL_BINARY);
  const std::string version = version_string() + "\n";
  const Case cases[] = {
      {{"--version"}, version},
      {{"-v", "--bogus"}, version},
      {{"-v", "--help"}, version},
      {{"--help"}, help},
      {{"-h", "-v"}, help},
      {{"--help", "--bogus"}, help},
      {{"--output=json", "--help"}, help},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const ProgramRun r = run(c.args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// Standard error holds "Error: ", the message, an optional hint line and a blank line, and the
// whole help follows on standard output. --threads=-1 is refused as too many threads, not read as
// automatic.
TEST(Entry, OptionErrorPrintsMessageThenHelpAndExitsOne) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // one line, or two with the hint
  };
  const std::string too_many = "Thread count exceeds maximum allowed (" +
                               std::to_string(4ull * logical_processor_count()) + ")";
  const Case cases[] = {
      {{"--bogus", "--help"}, "Unknown argument: --bogus"},
      {{"--mode"}, "Unknown argument: --mode\nDid you mean --mode=MODE?"},
      {{"--mode", "compute"}, "Unknown argument: --mode\nDid you mean --mode=compute?"},
      {{"--sumbit"}, "Unknown argument: --sumbit\nDid you mean --submit?"},
      {{"--results-url=127.0.0.1:18231"},
       "Error parsing argument '--results-url=127.0.0.1:18231': Invalid results URL: "
       "127.0.0.1:18231\nDid you mean --results-url=http://127.0.0.1:18231?"},
      {{"--mode=Stencil"}, "Error parsing argument '--mode=Stencil': Invalid mode: Stencil"},
      {{"--output=xml"}, "Error parsing argument '--output=xml': Invalid output format: xml"},
      {{"--threads=abc"}, "Error parsing argument '--threads=abc': invalid stoul argument"},
      {{"--threads=-1"}, too_many},
      {{"--socket=-1"}, "Socket number must be non-negative"},
      {{"--size=0x10x10", "--output=json"}, "Size dimensions must be greater than 0"},
      // Refused before the banner: nothing is measured with these.
      {{"--size=-1x1x1"}, "Size dimensions must be greater than 0"},
      {{"--repeats=-1", "--mode=cache"}, "Repeat count exceeds maximum allowed (100000)"},
  };
  const std::string help = usage_text(VANTOREL_BINARY);
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const ProgramRun r = run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: " + c.message + "\n\n");
    EXPECT_EQ(r.out, help);
  }
}

TEST(Entry, BannerOnlyWithTextOutput) {
  const ProgramRun text = run({"--quiet"});
  ASSERT_FALSE(text.timed_out);
  const std::vector<std::string> lines = lines_of(text.out);
  // The banner is a blank line, six non-empty lines and another blank line at the start of quiet
  // text output.
  ASSERT_GE(lines.size(), 8u) << text.out;
  EXPECT_EQ(lines[0], "");
  for (int i = 1; i <= 6; ++i) EXPECT_NE(lines[static_cast<std::size_t>(i)], "") << i;
  EXPECT_EQ(lines[7], "");

  // None of the six banner lines may appear in json or csv output, which keeps those formats
  // parseable.
  for (const std::string format : {"--output=json", "--output=csv"}) {
    SCOPED_TRACE(format);
    const ProgramRun other = run({format});
    ASSERT_FALSE(other.timed_out);
    for (int i = 1; i <= 6; ++i) {
      EXPECT_EQ(other.out.find(lines[static_cast<std::size_t>(i)]), std::string::npos) << i;
    }
  }
}

// --version writes a single line and ends at once, which makes it a cheap probe of write failures.
// A full device or a closed descriptor ends with code 99 and the system error text, while a pipe
// whose reader has gone, with SIGPIPE ignored, ends with code 0 and prints nothing.
TEST(Entry, LostStandardOutputIsAnErrorUnlessTheReaderStopped) {
  struct Case {
    std::string name;
    ProgramOptions options;
    int exit_code;
    std::string err;
  };
  ProgramOptions full;
  full.stdout_path = "/dev/full";
  ProgramOptions closed;
  closed.close_stdout = true;
  ProgramOptions stopped_reader;  // a pipe whose reader is gone, SIGPIPE ignored
  stopped_reader.close_stdout_pipe = true;
  stopped_reader.ignore_sigpipe = true;
  const Case cases[] = {
      {"full disk", full, 99, "Error: Failed to write standard output: No space left on device\n"},
      {"closed descriptor", closed, 99,
       "Error: Failed to write standard output: Bad file descriptor\n"},
      {"reader stopped on purpose", stopped_reader, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun r = run_vantorel({"--version"}, c.options);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, c.err);
  }
}

// run_with_exit_codes returns the body's own value when it ends normally. bad_alloc and
// bad_array_new_length give 2 with "Out of memory - " before the what() text, and other standard
// exceptions give 99 with their what() text.
TEST(Entry, EscapingExceptionsBecomeExitCodes) {
  struct Case {
    std::string name;
    std::function<int()> body;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {"normal end", [] { return 1; }, 1, ""},
      {"out of memory", []() -> int { throw std::bad_alloc(); }, 2,
       "Error: Out of memory - std::bad_alloc\n"},
      {"array length", []() -> int { throw std::bad_array_new_length(); }, 2,
       "Error: Out of memory - std::bad_array_new_length\n"},
      {"overflow", []() -> int { throw std::overflow_error("too big"); }, 99, "Error: too big\n"},
      {"length", []() -> int { throw std::length_error("vector"); }, 99, "Error: vector\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream err;
    EXPECT_EQ(run_with_exit_codes(c.body, err), c.code);
    EXPECT_EQ(err.str(), c.err);
  }
}

}  // namespace
}  // namespace vantorel
