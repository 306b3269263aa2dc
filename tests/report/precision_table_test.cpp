/*
 * Checks the precision comparison table: its fixed column layout, the footnotes for emulated
 * types, the optional green highlight of the fastest row, the extra MLUP/s column for stencil
 * rows, and center_text, which centres the title. format_precision_table takes the comparison, a
 * colour option and a console probe. The tests record probe calls to show the probe is consulted
 * only when both colour flags allow it and there are rows. Rows come from make_row, taking a type,
 * minimum and average time in seconds, a rate, and optionally a benchmark mode.
 */
#include "report/precision_table.hpp"

#include <gtest/gtest.h>

#include <string>

#include "report_fixtures.hpp"

namespace vantorel {
namespace {

using test::make_row;
using test::split_lines;

PrecisionComparison five_types() {
  PrecisionComparison comparison;
  // INT8 has the highest rate, 123.45, so its row is the one highlighted when colour is on.
  comparison.results = {
      make_row(PrecisionType::FP64, 0.002, 0.0021, 50.25),
      make_row(PrecisionType::Float, 0.001, 0.0011, 100.5),
      make_row(PrecisionType::FP16, 0.004, 0.0042, 25.75),
      make_row(PrecisionType::INT8, 0.0008, 0.00081, 123.45),
      make_row(PrecisionType::FP4, 0.01, 0.0125, 5.5),
  };
  return comparison;
}

// Times print in milliseconds with three decimals (0.0021 s as 2.100 ms) and rates with two.
// Emulated FP16 is labelled as such.
const std::string kFiveTypesBody =
    "| FP64               |        8 |     2.000 ms |     2.100 ms |          50.25 |\n"
    "| FP32               |        4 |     1.000 ms |     1.100 ms |         100.50 |\n"
    "| FP16 (emulated)    |        2 |     4.000 ms |     4.200 ms |          25.75 |\n";

TEST(PrecisionTable, FiveTypesWithFootnotes) {
  const std::string border =
      "+--------------------+----------+--------------+--------------+----------------+\n";
  // INT8 rates are marked GOPS and FP4 shows 0.5 bytes with a star. Each emulated type adds its
  // note after the table, followed by an empty line.
  const std::string want =
      "\n" + border +
      "|                             PRECISION COMPARISON                             |\n" +
      border +
      "| Type               |    Bytes |     Time min |     Time avg |    GFLOPS/GOPS |\n" +
      border + kFiveTypesBody +
      "| INT8               |        1 |     0.800 ms |     0.810 ms |  123.45 (GOPS) |\n"
      "| FP4 (emulated)     |     0.5* |    10.000 ms |    12.500 ms |           5.50 |\n" +
      border +
      "* FP4 stores 2 values per byte (4 bits each)\n"
      "Note: FP16 (emulated) includes conversion overhead (store as half, compute as float)\n"
      "Note: FP4 is CPU emulation with significant conversion overhead\n"
      "\n";
  EXPECT_EQ(format_precision_table(five_types(), false), want);
  // Colour requested but a probe reporting no console gives the plain table, byte for byte.
  EXPECT_EQ(format_precision_table(five_types(), true, [] { return false; }), want);
}

TEST(PrecisionTable, HighlightsOnlyTheBestRowAndKeepsBarsAligned) {
  const std::string text = format_precision_table(five_types(), true, [] { return true; });
  // Only the rate text is wrapped in escape codes. The padding stays outside them, so the closing
  // bar keeps its column.
  EXPECT_NE(text.find(kFiveTypesBody +
                      "| INT8               |        1 |     0.800 ms |     0.810 ms |  "
                      "\x1b[32m123.45 (GOPS)\x1b[0m |\n"),
            std::string::npos);
  // The first escape is the opening green code and the last is the reset, so exactly one cell is
  // coloured.
  EXPECT_EQ(text.find('\x1b'), text.find("\x1b[32m"));
  EXPECT_EQ(text.rfind('\x1b'), text.find("\x1b[0m"));

  // A 9-character best value gets the 5 spaces its plain form would have had.
  PrecisionComparison wide;
  wide.results = {make_row(PrecisionType::Float, 0.001, 0.001, 123456.78),
                  make_row(PrecisionType::FP64, 0.001, 0.001, 123456.78)};
  const auto lines = split_lines(format_precision_table(wide, true, [] { return true; }));
  ASSERT_GE(lines.size(), 8u);
  // Index 6 is the first data row, after the empty line, border, title, border, heading and
  // border.
  EXPECT_EQ(lines[6],
            "| FP32               |        4 |     1.000 ms |     1.000 ms |      "
            "\x1b[32m123456.78\x1b[0m |");
  // Equal best rates: the first one wins.
  EXPECT_EQ(lines[7].find('\x1b'), std::string::npos);
}

TEST(PrecisionTable, ColourNeedsBothFlagsAndTheConsole) {
  struct Case {
    const char* name;
    bool use_color;
    bool comparison_flag;
    bool console;
    bool probed;
    bool coloured;
  };
  // The probe is called only when both the option and the comparison's own flag allow colour.
  const Case cases[] = {
      {"no-color option", false, true, true, false, false},
      {"comparison flag off", true, false, true, false, false},
      {"redirected output", true, true, false, true, false},
      {"all allow", true, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrecisionComparison comparison = five_types();
    comparison.use_color = c.comparison_flag;
    bool probed = false;
    const std::string text = format_precision_table(comparison, c.use_color, [&] {
      probed = true;
      return c.console;
    });
    EXPECT_EQ(probed, c.probed);
    EXPECT_EQ(text.find('\x1b') != std::string::npos, c.coloured);
  }
}

TEST(PrecisionTable, EmptyListAsksNothing) {
  bool probed = false;
  // An empty comparison returns a fixed message before the probe is ever reached.
  EXPECT_EQ(format_precision_table(PrecisionComparison{}, true, [&] {
              probed = true;
              return true;
            }),
            "No results to display.\n");
  EXPECT_FALSE(probed);
}

TEST(PrecisionTable, LineWidthsWithAndWithoutMlupsColumn) {
  struct Case {
    const char* name;
    BenchMode mode;
    std::size_t width;
  };
  // One stencil row adds a fifteen-character MLUP/s column to every line, widening 80 to 95.
  const Case cases[] = {{"five columns", BenchMode::Mem, 80}, {"stencil", BenchMode::Stencil, 95}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrecisionComparison comparison;
    comparison.results = {make_row(PrecisionType::FP64, 0.002, 0.0021, 50.25),
                          make_row(PrecisionType::FP16, 0.004, 0.0042, 25.75, c.mode)};
    // The FP64 row's MLUP/s average shows as 1234.50 only in the stencil layout.
    comparison.results[0].result.mlups_avg = 1234.5;
    comparison.results[1].fp16_emulated = false;
    const auto lines = split_lines(format_precision_table(comparison, false));
    // Empty line, 8 table lines, empty line: no footnote for native FP16 without FP4.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.front(), "");
    EXPECT_EQ(lines.back(), "");
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      SCOPED_TRACE(lines[i]);
      EXPECT_EQ(lines[i].size(), c.width);
    }
    EXPECT_EQ(lines[7].substr(0, 22), "| FP16 (native)      |");
    if (c.mode == BenchMode::Stencil) {
      // The title is centred in the 93 characters between the bars: 73 spare spaces split as 36
      // left and 37 right.
      EXPECT_EQ(lines[2], "|" + std::string(36, ' ') + "PRECISION COMPARISON" +
                              std::string(37, ' ') + "|");
      EXPECT_EQ(lines[4].substr(80), "       MLUP/s |");
      EXPECT_EQ(lines[6].substr(80), "      1234.50 |");
    }
  }
}

TEST(CenterText, SplitsTheSpareSpaceWithTheOddOneRight) {
  // Spare space is halved with the odd space on the right, so 5 spare become 2 and 3. Text as long
  // as or longer than the width is returned unchanged.
  EXPECT_EQ(center_text("abc", 8), "  abc   ");
  EXPECT_EQ(center_text("abcd", 8), "  abcd  ");
  EXPECT_EQ(center_text("abcdefgh", 8), "abcdefgh");
  EXPECT_EQ(center_text("abcdefghij", 8), "abcdefghij");
}

}  // namespace
}  // namespace vantorel
