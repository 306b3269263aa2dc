/*
 * Checks the plain-text formatting helpers: fixed-decimal numbers with units, two-column table
 * rows, and the choice of colour escapes. color_decision takes the terminal flag and an
 * environment lookup as arguments, so most colour cases never touch the real environment. One test
 * instead sends the real standard output to /dev/null to exercise supports_color and a precision
 * table end to end.
 */
#include "report/text_format.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "report/precision_table.hpp"

namespace vantorel {
namespace {

TEST(TextFormat, FormatsNumbersWithFixedDecimals) {
  struct Case {
    std::string got;
    std::string want;
  };
  // GFLOPS, bandwidth and MLUP/s keep two decimals. format_time_ms takes seconds, multiplies by
  // 1000 and keeps three decimals, so 0.0123456 s becomes 12.346 ms.
  const Case cases[] = {
      {format_gflops(12.345678), "12.35 GFLOPS"},
      {format_gflops(1234.5), "1234.50 GFLOPS"},
      {format_bandwidth(45.678), "45.68 GB/s"},
      {format_time_ms(0.0123456), "12.346 ms"},
      {format_time_ms(0.0), "0.000 ms"},
      {format_time_ms(1.5), "1500.000 ms"},
      {format_mlups(1234.567), "1234.57 MLUP/s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(TextFormat, RowAlignsLabelLeftAndValueRight) {
  // The label is padded on the right to 22 characters and the value on the left to 20, each framed
  // by "| " and a space before the next bar.
  EXPECT_EQ(format_row("Mode", "mem", 22, 20),
            "| Mode" + std::string(18, ' ') + "| " + std::string(17, ' ') + "mem |");
  // Too long for its width: kept whole, the bars move.
  EXPECT_EQ(format_row("Label", "123456", 3, 4), "| Label| 123456 |");
}

TEST(ColorDecision, FollowsTerminalAndEnvironment) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    bool terminal;
    Env env;
    bool want;
  };
  // Precedence shown by the cases: a non-terminal never gets colour, and a nonempty NO_COLOR
  // refuses. Otherwise WT_SESSION or COLORTERM allows when present, even if empty. TERM then
  // decides: "dumb" refuses, any other value including empty allows, and no TERM refuses.
  const Case cases[] = {
      {"redirected, COLORTERM set", false, {{"COLORTERM", "truecolor"}, {"TERM", "xterm"}}, false},
      {"NO_COLOR wins over COLORTERM", true, {{"NO_COLOR", "1"}, {"COLORTERM", "truecolor"}}, false},
      {"empty NO_COLOR is ignored", true, {{"NO_COLOR", ""}, {"TERM", "xterm"}}, true},
      {"WT_SESSION set", true, {{"WT_SESSION", ""}, {"TERM", "dumb"}}, true},
      {"COLORTERM set, empty", true, {{"COLORTERM", ""}}, true},
      {"TERM xterm", true, {{"TERM", "xterm-256color"}}, true},
      {"TERM dumb", true, {{"TERM", "dumb"}}, false},
      {"TERM empty", true, {{"TERM", ""}}, true},
      {"nothing set", true, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Returns nullptr for names missing from the case's map, which keeps an unset variable apart
    // from one set to an empty string.
    const EnvLookup lookup = [&](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(color_decision(c.terminal, lookup), c.want);
  }
}

TEST(ColorDecision, RedirectedStandardOutputNeverGetsColour) {
  // setenv changes the process environment seen by later tests, so the old COLORTERM is saved here
  // and restored below.
  const char* old_colorterm = std::getenv("COLORTERM");
  const std::string saved = old_colorterm != nullptr ? old_colorterm : "";
  setenv("COLORTERM", "truecolor", 1);

  // Flushing first sends anything still buffered to the real standard output rather than to
  // /dev/null.
  std::fflush(stdout);
  const int saved_stdout = dup(STDOUT_FILENO);
  ASSERT_GE(saved_stdout, 0);
  const int devnull = open("/dev/null", O_WRONLY);
  ASSERT_GE(devnull, 0);
  dup2(devnull, STDOUT_FILENO);
  // COLORTERM is set, so only the redirected, non-terminal standard output can make this answer
  // false.
  const bool answer = supports_color();
  PrecisionComparison comparison;
  comparison.results.resize(2);
  comparison.results[1].result.gflops_avg = 1.0;
  const std::string table = format_precision_table(comparison, true);
  // Standard output is restored before any expectation runs, so failure messages are not lost in
  // /dev/null.
  dup2(saved_stdout, STDOUT_FILENO);
  close(devnull);
  close(saved_stdout);

  if (old_colorterm != nullptr) {
    setenv("COLORTERM", saved.c_str(), 1);
  } else {
    unsetenv("COLORTERM");
  }
  EXPECT_FALSE(answer);
  EXPECT_EQ(table.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace vantorel
