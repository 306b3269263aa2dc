/*
 * Renders per-element-type benchmark results as a bordered, fixed-width text table: a centred
 * title, a heading row, one row per result, then footnotes for FP4 and emulated FP16.
 * format_precision_table first scans the results to learn whether the MLUP/s column is needed and
 * which row has the highest average GFLOPS. It then builds each row with row_cells and table_line,
 * which both read the shared kColumns table by position. The cell order in row_cells must
 * therefore follow kColumns, and kGflopsColumn must stay the index of the GFLOPS entry.
 */
#include "report/precision_table.hpp"

#include <iomanip>
#include <sstream>
#include <vector>

#include "report/text_format.hpp"

namespace vantorel {

namespace {

// `width` is the visible text width of a cell, not counting the single space table_line puts on
// each side of it.
struct Column {
  const char* heading;
  std::size_t width;
  bool left;
};

// The first five columns are always shown; the sixth, MLUP/s, is shown only when some result is a
// stencil run.
constexpr Column kColumns[] = {
    {"Type", 18, true},         {"Bytes", 8, false},        {"Time min", 12, false},
    {"Time avg", 12, false},    {"GFLOPS/GOPS", 14, false}, {"MLUP/s", 12, false},
};
constexpr std::size_t kGflopsColumn = 4;

std::string pad(const std::string& text, const Column& column) {
  // A cell at or beyond the column width is returned unpadded, so that row grows wider than the
  // border instead of being cut.
  if (text.size() >= column.width) return text;
  const std::string fill(column.width - text.size(), ' ');
  return column.left ? text + fill : fill + text;
}

std::string type_cell(const PrecisionResult& r) {
  std::string text = r.info.name;
  if (r.type == PrecisionType::FP16) text += r.fp16_emulated ? " (emulated)" : " (native)";
  if (r.type == PrecisionType::FP4) text += " (emulated)";
  return text;
}

std::vector<std::string> row_cells(const PrecisionResult& r, std::size_t columns) {
  std::vector<std::string> cells;
  cells.push_back(type_cell(r));
  // FP4 packs two values per byte, so its size is written as "0.5*"; the asterisk refers to the
  // footnote written under the table.
  cells.push_back(r.type == PrecisionType::FP4 ? "0.5*" : format_fixed(r.info.bytes_per_element, 0));
  // Times are held in seconds and shown in milliseconds with three decimals; for example,
  // 0.0012345 s becomes about "1.235 ms".
  cells.push_back(format_fixed(r.result.time_min * 1000.0, 3) + " ms");
  cells.push_back(format_fixed(r.result.time_avg * 1000.0, 3) + " ms");
  cells.push_back(format_fixed(r.result.gflops_avg, 2) + (r.info.is_integer ? " (GOPS)" : ""));
  // `columns` is 5 or 6, as chosen by format_precision_table; only six-column tables get the
  // MLUP/s cell.
  if (columns > 5) cells.push_back(format_fixed(r.result.mlups_avg, 2));
  return cells;
}

// `highlight` colours the GFLOPS cell; only its visible text counts towards the width.
std::string table_line(const std::vector<std::string>& cells, bool highlight) {
  std::string line = "|";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    line += " ";
    // The fill is measured before the colour codes are added, because pad would count the escape
    // bytes as visible width. GFLOPS is right-aligned, so the fill goes in front.
    if (highlight && i == kGflopsColumn) {
      const Column& column = kColumns[i];
      if (cells[i].size() < column.width) line += std::string(column.width - cells[i].size(), ' ');
      line += kColorGreen + cells[i] + kColorReset;
    } else {
      line += pad(cells[i], kColumns[i]);
    }
    line += " |";
  }
  return line + "\n";
}

}  // namespace

// For example, a 4-character text in a width of 9 gets 2 spaces on the left and 3 on the right.
std::string center_text(const std::string& text, std::size_t width) {
  if (text.size() >= width) return text;
  const std::size_t left = (width - text.size()) / 2;
  return std::string(left, ' ') + text + std::string(width - text.size() - left, ' ');
}

std::string format_precision_table(const PrecisionComparison& comparison, bool use_color) {
  // The lambda defers the supports_color() check to the point where the overload decides whether
  // colour is allowed.
  return format_precision_table(comparison, use_color, [] { return supports_color(); });
}

std::string format_precision_table(const PrecisionComparison& comparison, bool use_color,
                                   const std::function<bool()>& color_supported) {
  const std::vector<PrecisionResult>& results = comparison.results;
  if (results.empty()) return "No results to display.\n";

  // Because of short-circuit evaluation, color_supported runs only when both flags allow colour,
  // and only after the empty-result return.
  const bool color = use_color && comparison.use_color && color_supported();

  bool stencil = false;
  bool any_fp4 = false;
  bool any_emulated_fp16 = false;
  std::size_t best = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const PrecisionResult& r = results[i];
    stencil = stencil || r.mode == BenchMode::Stencil;
    any_fp4 = any_fp4 || r.type == PrecisionType::FP4;
    any_emulated_fp16 = any_emulated_fp16 || (r.type == PrecisionType::FP16 && r.fp16_emulated);
    // The comparison is strict, so on a tie the earliest row keeps the highlight, and a NaN rate
    // never takes it.
    if (r.result.gflops_avg > results[best].result.gflops_avg) best = i;
  }
  // A single stencil result gives every row the MLUP/s column.
  const std::size_t columns = stencil ? 6 : 5;

  std::string border = "+";
  std::vector<std::string> headings;
  for (std::size_t i = 0; i < columns; ++i) {
    // Each segment is the column width plus 2, for the spaces table_line puts around a cell.
    border += std::string(kColumns[i].width + 2, '-') + "+";
    headings.push_back(kColumns[i].heading);
  }
  border += "\n";

  std::ostringstream out;
  out << "\n" << border;
  // border.size() counts both corner '+' characters and the '\n', so subtracting 3 leaves the
  // inner width between the title's two '|' characters.
  out << "|" << center_text("PRECISION COMPARISON", border.size() - 3) << "|\n";
  out << border << table_line(headings, false) << border;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // At most one row is coloured: the best one, and only when colour was allowed.
    out << table_line(row_cells(results[i], columns), color && i == best);
  }
  out << border;
  if (any_fp4) out << "* FP4 stores 2 values per byte (4 bits each)\n";
  if (any_emulated_fp16) {
    out << "Note: FP16 (emulated) includes conversion overhead (store as half, compute as float)\n";
  }
  if (any_fp4) out << "Note: FP4 is CPU emulation with significant conversion overhead\n";
  out << "\n";
  return out.str();
}

}  // namespace vantorel
