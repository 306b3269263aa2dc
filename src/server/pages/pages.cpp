/*
 * Turns view structures into complete HTML pages and parses page query parameters into checked
 * requests. A route first parses parameters with parse_leaderboard_query or parse_compare_ids,
 * lets a PageSource fill a view, then calls leaderboard_page, result_page, compare_page, cpu_page
 * or message_page. Each page function opens with open_page, writes its sections into one Html
 * builder, and ends with close_page, which hands over the text. leaderboard_columns is the single
 * list that sort keys, table headings and result_row cells must agree with. cpu_url and
 * cpu_vendor_of_path form an encode and decode pair for the CPU page path.
 */
#include "server/pages/pages.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <optional>

#include "report/reference.hpp"
#include "server/pages/charts.hpp"
#include "server/pages/html.hpp"
#include "server/shown_text.hpp"

namespace vantorel {

namespace {

constexpr std::string_view kSiteName = "Vantorel results";

// ---------------------------------------------------------------- query parsing

std::string first_param(const PageParams& params, const std::string& name) {
  // An absent name yields an empty string, which every caller here treats as unset.
  const auto it = params.find(name);
  return it == params.end() ? std::string{} : it->second;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number. Empty text, a leading plus or space, trailing characters or
  // a value beyond 64 bits all give nullopt.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

const char* tab_name(LeaderboardTab tab) {
  // These are the values of the tab parameter. parse_leaderboard_query matches against them and
  // leaderboard_url writes them, so the two stay in step through this one function.
  switch (tab) {
    case LeaderboardTab::Overall:
      return "overall";
    case LeaderboardTab::SingleThread:
      return "single";
    case LeaderboardTab::MultiThread:
      return "multi";
    case LeaderboardTab::Precision:
      return "precision";
    case LeaderboardTab::Memory:
      return "memory";
  }
  return "overall";
}

const char* tab_title(LeaderboardTab tab) {
  switch (tab) {
    case LeaderboardTab::Overall:
      return "Overall score";
    case LeaderboardTab::SingleThread:
      return "Single-thread";
    case LeaderboardTab::MultiThread:
      return "Multi-thread";
    case LeaderboardTab::Precision:
      return "Precision GFLOPS";
    case LeaderboardTab::Memory:
      return "Memory";
  }
  return "";
}

// The order of the tab navigation on the leaderboard page.
constexpr LeaderboardTab kTabs[] = {LeaderboardTab::Overall, LeaderboardTab::SingleThread,
                                    LeaderboardTab::MultiThread, LeaderboardTab::Precision,
                                    LeaderboardTab::Memory};

// Columns of the leaderboard tables: key (the "sort" value, empty for a column that does not
// sort), heading, and whether it is a number.
struct Column {
  std::string key;
  std::string heading;
  bool numeric;
};

std::string precision_heading(std::string_view precision) {
  std::string heading;
  for (const char c : precision) {
    // Upper-cases ASCII letters only, so "fp16" becomes "FP16" and "int8" becomes "INT8".
    heading += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return heading;
}

std::vector<Column> leaderboard_columns(LeaderboardTab tab) {
  // The first three columns have empty keys and cannot be sorted. They are followed by the tab's
  // figures and then the submission time.
  std::vector<Column> columns = {{"", "Nickname", false}, {"", "CPU", false}, {"", "Cores", true}};
  if (tab == LeaderboardTab::Precision) {
    for (const char* p : kPagePrecisions) {
      // Integer rates are operations, not floating-point operations, hence GOPS for int8 alone.
      const std::string unit = std::string_view(p) == "int8" ? " GOPS" : " GFLOPS";
      columns.push_back({std::string("gflops_") + p, precision_heading(p) + unit, true});
    }
  } else if (tab == LeaderboardTab::Memory) {
    columns.push_back({"", "Measured by", false});
    columns.push_back({"bandwidth_gbs", "Bandwidth GB/s", true});
  } else {
    columns.push_back({"st_score", "ST score", true});
    columns.push_back({"mt_score", "MT score", true});
    columns.push_back({"overall_score", "Overall", true});
  }
  columns.push_back({"received", "Submitted", true});
  return columns;
}

bool sort_allowed(LeaderboardTab tab, const std::string& key) {
  // An empty key never sorts, so a request cannot select one of the fixed columns. Only keys
  // listed for the tab pass; anything else falls back to default_sort.
  if (key.empty()) return false;
  for (const Column& column : leaderboard_columns(tab)) {
    if (column.key == key) return true;
  }
  return false;
}

// ---------------------------------------------------------------- page frame

void open_page(Html& html, std::string_view title) {
  // The stylesheet is linked from kStylesheetPath, the path that page_routes serves.
  html.raw("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">")
      .raw("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">")
      .raw("<meta name=\"color-scheme\" content=\"light dark\">")
      .raw("<meta name=\"referrer\" content=\"no-referrer\">")
      .raw("<link rel=\"stylesheet\" href=\"")
      .raw(kStylesheetPath)
      .raw("\">");
  // The page title is the given title, a middle dot and the site name, escaped by element.
  html.element("title", "", std::string(title) + " · " + std::string(kSiteName));
  html.raw("</head><body><header class=\"site\"><a class=\"brand\" href=\"/\">")
      .text(kSiteName)
      .raw("</a><nav><a href=\"/\">Leaderboard</a><a href=\"/?tab=precision\">Precision</a>")
      .raw("<a href=\"/?tab=memory\">Memory</a>")
      .raw("<a href=\"/api/results\">JSON</a><a href=\"/api/results.csv\">CSV</a></nav>")
      .raw("</header><main>");
}

std::string close_page(Html& html) {
  // Closes main, adds the footer and takes the builder's text. It must be the last call on html.
  html.raw(
      "</main><footer class=\"site\">Scores are scalar FP64 rates on a scale where the "
      "reference processor scores 1000. SIMD figures are informational.</footer>"
      "</body></html>\n");
  return html.take();
}

std::string cores_text(const ResultRowView& row) {
  // Physical and logical core counts, such as "8P/16L".
  return page_integer(row.physical_cores) + "P/" + page_integer(row.logical_cores) + "L";
}

std::string gflops_text(const std::optional<double>& value) {
  // A missing rate shows as an en dash rather than 0.
  return value ? page_number(*value, 2) : "–";
}

// A median may fall between two scores: one decimal then, thousands grouped as elsewhere.
std::string score_text(double value) {
  // NaN shows "-", as page_number writes it.
  if (!std::isfinite(value)) return page_number(value, 0);
  const double whole = std::trunc(value);
  const std::string integral = page_integer(static_cast<std::int64_t>(whole));
  if (value == whole) return integral;
  const std::string fraction = page_number(std::fabs(value - whole), 1);  // "0.5"
  // For 1234.5: whole 1234, integral "1,234", fraction "0.5" minus its leading 0, giving
  // "1,234.5". For -0.5, trunc gives -0, page_integer prints "0", and the sign is added back:
  // "-0.5".
  return (value < 0 && whole == 0 ? "-" : "") + integral + fraction.substr(1);
}

// The model as shown, linked by the text it is stored under.
void cpu_link(Html& html, const ResultRowView& row) {
  // The href is built from the stored model text; only the link text goes through shown_text.
  html.link(cpu_url(row.cpu_vendor, row.cpu_model), shown_text(row.cpu_model));
}

// What a memory-tab row measured: a cache result's RAM level or a mem-mode run.
std::string bandwidth_source(const ResultRowView& row) {
  if (row.mode == "cache") return "cache run, RAM level";
  if (row.mode == "mem") return "mem run";
  // Any other mode is shown as stored.
  return row.mode;
}

// The compare checkbox of one row; the surrounding form submits to /compare.
void compare_checkbox(Html& html, const ResultRowView& row) {
  // Each checkbox submits its id under the repeated name ids, which parse_compare_ids collects.
  html.raw("<td class=\"pick\"><input type=\"checkbox\" name=\"ids\" value=\"")
      .text(row.id)
      .raw("\" aria-label=\"compare\"></td>");
}

void compare_form_open(Html& html) {
  html.raw("<form class=\"compare-form\" method=\"get\" action=\"/compare\">");
}

void compare_form_close(Html& html) {
  html.raw(
          "<p class=\"compare-submit\"><button type=\"submit\">Compare selected</button> "
          "(up to ")
      .text(std::to_string(kMaxCompared))
      .raw(")</p></form>");
}

// The mark of a result measured while something disturbed it; the title says what.
void disturbed_badge(Html& html, const ResultRowView& row) {
  // The note is placed in the title attribute through text(), so it shows as a tooltip.
  if (!row.disturbed) return;
  html.raw(" <span class=\"badge disturbed\" title=\"")
      .text(row.disturbed_note)
      .raw("\">disturbed</span>");
}

// One leaderboard or CPU-page row.
// The column the list is sorted by is marked "sorted"; the other figures are "opt", which
// narrow screens leave out.
void result_row(Html& html, const ResultRowView& row, LeaderboardTab tab, const std::string& sort,
                std::int64_t rank, bool with_cpu) {
  // Numeric cells are classed "num sorted" when their key is the sort, else "num opt". After
  // parsing, sort is never empty, so key-less cells such as Cores get "opt".
  const auto cell = [&](const std::string& key, const std::string& text) {
    html.element("td", key == sort ? "num sorted" : "num opt", text);
  };
  html.raw("<tr>");
  compare_checkbox(html, row);
  html.raw("<td class=\"num rank\">").text(page_integer(rank)).raw("</td>");
  // The rank comes from the caller; the nickname links to the result page.
  html.raw("<td class=\"nick\">").link(result_url(row.id), row.nickname);
  disturbed_badge(html, row);
  html.raw("</td>");
  // The CPU cell is left out on a CPU model's page, whose heading row has no CPU column.
  if (with_cpu) {
    html.raw("<td class=\"cpu\">");
    cpu_link(html, row);
    html.raw("</td>");
  }
  cell("", cores_text(row));
  // The cells follow the order of leaderboard_columns for the same tab, so each cell falls under
  // its heading.
  if (tab == LeaderboardTab::Precision) {
    for (std::size_t i = 0; i < kPagePrecisionCount; ++i) {
      cell(std::string("gflops_") + kPagePrecisions[i], gflops_text(row.precision_gflops[i]));
    }
  } else if (tab == LeaderboardTab::Memory) {
    html.element("td", "", bandwidth_source(row));
    cell("bandwidth_gbs", gflops_text(row.bandwidth_gbs));
  } else {
    cell("st_score", page_integer(row.st_score));
    cell("mt_score", page_integer(row.mt_score));
    cell("overall_score", page_integer(row.overall_score));
  }
  cell("received", page_time(row.received_unix));
  html.raw("</tr>");
}

// ---------------------------------------------------------------- result page parts

// The client names FP32 "float" in its documents, and may send "double" beside "fp64".
std::string precision_column(std::string_view submitted) {
  // Maps submitted names onto the database column names, so "float" and "fp32" both give "fp32".
  if (submitted == "float") return "fp32";
  if (submitted == "double") return "fp64";
  return std::string(submitted);
}

std::string precision_display_name(const PrecisionRowView& row) {
  // "double" keeps its name, apart from "fp64". Others are upper-cased column names, so "float"
  // shows "FP32".
  std::string name =
      row.precision == "double" ? "double" : precision_heading(precision_column(row.precision));
  // FP16 is marked native only when fp16_mode is "native"; any other mode counts as emulated.
  if (row.precision == "fp16") name += row.fp16_mode == "native" ? " (native)" : " (emulated)";
  if (row.precision == "fp4") name += " (emulated)";
  return name;
}

void key_value(Html& html, std::string_view key, std::string_view value) {
  html.raw("<tr><th scope=\"row\">").text(key).raw("</th><td>").text(value).raw("</td></tr>");
}

// Zero or negative sizes show an en dash.
std::string kb_text(std::int64_t kb) { return kb > 0 ? page_integer(kb) + " KB" : "–"; }

void machine_section(Html& html, const ResultView& v) {
  html.raw("<section><h2>Machine</h2><table class=\"facts\"><tbody>");
  html.raw("<tr><th scope=\"row\">CPU</th><td>");
  cpu_link(html, v.row);
  html.raw("</td></tr>");
  key_value(html, "Vendor", v.row.cpu_vendor);
  key_value(html, "Architecture", v.cpu_arch);
  key_value(html, "Cores", cores_text(v.row));
  // A selected_socket below zero means no socket was chosen, and no note is added.
  key_value(
      html, "Sockets",
      page_integer(v.socket_count) +
          (v.selected_socket >= 0 ? " (measured on socket " + page_integer(v.selected_socket) + ")"
                                  : ""));
  if (!v.instructions.empty()) key_value(html, "Instructions", v.instructions);
  key_value(html, "L1 data cache", kb_text(v.l1_data_kb));
  key_value(html, "L2 cache", kb_text(v.l2_kb));
  key_value(html, "L3 cache", kb_text(v.l3_kb));
  key_value(html, "Operating system", v.row.os_version);
  // Frequencies show only when the client marked them available.
  if (v.frequency_available) {
    key_value(html, "CPU frequency",
              page_number(v.min_mhz, 0) + " - " + page_number(v.max_mhz, 0) +
                  " MHz (avg: " + page_number(v.avg_mhz, 0) + ")");
  }
  key_value(html, "Client version", v.client_version);
  key_value(html, "Submitted", page_time(v.row.received_unix));
  if (!v.session_id.empty()) key_value(html, "Session", v.session_id);
  // The partner link names the other result's kind, or just "result" when the kind is empty.
  if (v.partner_id) {
    html.raw("<tr><th scope=\"row\">Same run</th><td>")
        .link(result_url(*v.partner_id),
              (v.partner_kind.empty() ? "result" : v.partner_kind) + " result " + *v.partner_id)
        .raw("</td></tr>");
  }
  html.raw("</tbody></table></section>");
}

void compute_section(Html& html, const ResultView& v) {
  html.raw("<section><h2>Compute benchmark</h2>")
      .raw(
          "<p class=\"note\">Baseline: scalar FP64, used for scoring and cross-architecture "
          "comparison.</p>")
      .raw("<div class=\"scroll\"><table class=\"data\"><thead><tr><th>Test</th>")
      .raw("<th class=\"num\">Threads</th><th class=\"num\">Time (s)</th>")
      .raw("<th class=\"num\">GFLOPS</th><th class=\"num\">Score</th></tr></thead><tbody>");
  const auto row = [&](std::string_view name, std::int64_t threads, double time, double gflops,
                       std::int64_t score) {
    html.raw("<tr>").element("th", "", name);
    html.element("td", "num", page_integer(threads))
        .element("td", "num", page_number(time, 3))
        .element("td", "num", page_number(gflops, 2))
        .element("td", "num", page_integer(score));
    html.raw("</tr>");
  };
  row("Single-Core", v.st_threads, v.st_time_sec, v.st_gflops, v.row.st_score);
  row("All-Cores", v.mt_threads, v.mt_time_sec, v.mt_gflops, v.row.mt_score);
  html.raw("</tbody></table></div><table class=\"facts\"><tbody>");
  // The speedup is 0 when the single-core rate is not positive. 4.0 and 30.0 GFLOPS give "7.50x".
  const double speedup = v.st_gflops > 0.0 ? v.mt_gflops / v.st_gflops : 0.0;
  key_value(html, "Multi-Core Speedup", page_number(speedup, 2) + "x");
  html.raw("<tr><th scope=\"row\">Overall Score</th><td><strong class=\"score\">")
      .text(page_integer(v.row.overall_score))
      .raw("</strong></td></tr>");
  key_value(html, "Score Basis", "Scalar FP64 (cross-arch)");
  if (!v.simd_level.empty()) key_value(html, "Code path", v.simd_level);
  html.raw("</tbody></table></section>");
}

void comparison_chart_section(Html& html, const ResultView& v) {
  const ReferenceEntry& reference = reference_table().baseline;
  // The stored score is clamped into 32 bits for the reference comparison, so a value beyond that
  // range saturates instead of wrapping.
  const auto overall = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v.row.overall_score, INT32_MIN, INT32_MAX));
  const ReferenceComparison comparison = compare_to_reference(overall, reference);
  std::vector<ChartBar> bars;
  const std::string model(shown_text(v.row.cpu_model));
  bars.push_back({"This result (" + model + ")", static_cast<double>(v.row.overall_score),
                  page_integer(v.row.overall_score), "self"});
  bars.push_back({reference.name + " (reference)", static_cast<double>(reference.score),
                  page_integer(reference.score), "reference"});
  // The median bar appears only when the view has a model median; its label is singular for one
  // result.
  if (v.model_median_overall) {
    bars.push_back({"Median of " + model + " (" + page_integer(v.model_count) +
                        (v.model_count == 1 ? " result)" : " results)"),
                    *v.model_median_overall, score_text(*v.model_median_overall), "median"});
  }
  html.raw("<section><h2>Against the reference</h2><p class=\"verdict\">")
      .text(comparison.message)
      .raw("</p><figure>")
      .raw(bar_chart_svg(bars, "Overall score against the reference and the model median"))
      .raw("</figure></section>");
}

void precision_section(Html& html, const ResultView& v) {
  const auto& rows = v.precision_rows;
  html.raw("<section><h2>Precision comparison</h2>");
  if (rows.empty()) {
    html.raw("<p>No results to display.</p></section>");
    return;
  }
  // The strict > keeps the earliest row among equal rates as the one marked fastest.
  std::size_t best = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].gflops_avg > rows[best].gflops_avg) best = i;
  }
  html.raw("<div class=\"scroll\"><table class=\"data\"><thead><tr><th>Type</th>")
      .raw("<th class=\"num\">Bytes</th><th class=\"num\">Time min</th>")
      .raw("<th class=\"num\">Time avg</th><th class=\"num\">GFLOPS/GOPS</th></tr></thead><tbody>");
  bool fp4 = false, fp16_emulated = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PrecisionRowView& r = rows[i];
    // These flags collect whether any row needs the FP4 or FP16 footnotes written below the table.
    fp4 = fp4 || r.precision == "fp4";
    fp16_emulated = fp16_emulated || (r.precision == "fp16" && r.fp16_mode != "native");
    html.raw(i == best ? "<tr class=\"best\">" : "<tr>");
    html.element("th", "", precision_display_name(r));
    // FP4 packs two values per byte, so its size is written as text with the footnote star.
    html.element("td", "num", r.precision == "fp4" ? "0.5*" : page_number(r.bytes_per_element, 0));
    html.element("td", "num", page_number(r.time_min_sec * 1000.0, 3) + " ms");
    html.element("td", "num", page_number(r.time_avg_sec * 1000.0, 3) + " ms");
    html.element("td", "num",
                 page_number(r.gflops_avg, 2) + (r.is_integer ? " (GOPS)" : "") +
                     (i == best ? " ★ fastest" : ""));
    html.raw("</tr>");
  }
  html.raw("</tbody></table></div>");
  if (fp4) html.element("p", "note", "* FP4 stores 2 values per byte (4 bits each)");
  if (fp16_emulated) {
    html.element("p", "note",
                 "Note: FP16 (emulated) includes conversion overhead (store as half, compute as "
                 "float)");
  }
  if (fp4)
    html.element("p", "note", "Note: FP4 is CPU emulation with significant conversion overhead");
  // One bar per precision row, in table order, scaled against the fastest.
  std::vector<ChartBar> bars;
  for (const PrecisionRowView& r : rows) {
    bars.push_back({precision_display_name(r), r.gflops_avg,
                    page_number(r.gflops_avg, 2) + (r.is_integer ? " GOPS" : " GFLOPS"), "self"});
  }
  html.raw("<figure>").raw(bar_chart_svg(bars, "GFLOPS per element type")).raw("</figure>");
  html.raw("</section>");
}

// "36 KB", "22.5 MB": binary units as the client's cache report uses them.
std::string byte_size_text(std::int64_t bytes) {
  constexpr double kKiB = 1024.0, kMiB = 1048576.0;
  const auto value = static_cast<double>(bytes);
  // 23,592,960 bytes is 22.5 MiB and shows as "22.5 MB". From 100 MiB up no decimal is shown, and
  // 36,864 bytes shows "36 KB".
  if (value >= kMiB) return page_number(value / kMiB, value >= 100 * kMiB ? 0 : 1) + " MB";
  if (value >= kKiB) return page_number(value / kKiB, 0) + " KB";
  return page_integer(bytes) + " B";
}

// An L1 pass takes microseconds, a RAM pass milliseconds.
std::string duration_text(double seconds) {
  // 0.00042 s shows "420.000 µs" and 0.0042 s shows "4.200 ms".
  if (seconds < 1e-3) return page_number(seconds * 1e6, 3) + " µs";
  return page_number(seconds * 1e3, 3) + " ms";
}

void cache_levels_section(Html& html, const ResultView& v) {
  html.raw("<section><h2>Cache levels</h2>")
      .raw("<div class=\"scroll\"><table class=\"data\" id=\"cache-levels\"><thead><tr>")
      .raw("<th>Level</th><th class=\"num\">Working set</th>")
      .raw("<th class=\"num\">Bandwidth (GB/s)</th><th class=\"num\">Time min</th>")
      .raw("<th class=\"num\">Time avg</th><th class=\"num\">GFLOPS</th></tr></thead><tbody>");
  bool marked = false;
  for (const CacheLevelView& level : v.cache_levels) {
    // As the client's report: a cache level whose working set does not fit is marked.
    const bool mark = !level.fits_in_cache && level.level != "RAM";
    marked = marked || mark;
    // The star ties a level to the footnote written after the table when any level is marked.
    html.raw("<tr>").element("th", "", level.level + (mark ? "*" : ""));
    html.element("td", "num", byte_size_text(level.data_size_bytes))
        .element("td", "num", page_number(level.bandwidth_gbs, 2))
        .element("td", "num", duration_text(level.time_min_sec))
        .element("td", "num", duration_text(level.time_avg_sec))
        .element("td", "num", page_number(level.gflops, 2));
    html.raw("</tr>");
  }
  html.raw("</tbody></table></div>");
  if (marked) html.element("p", "note", "* = Data size exceeds target cache level");
  std::vector<ChartBar> bars;
  // One bar per level, labelled with the working-set size, scaled to the highest bandwidth.
  for (const CacheLevelView& level : v.cache_levels) {
    bars.push_back({level.level + " (" + byte_size_text(level.data_size_bytes) + ")",
                    level.bandwidth_gbs, page_number(level.bandwidth_gbs, 2) + " GB/s", "self"});
  }
  html.raw("<figure>").raw(bar_chart_svg(bars, "Bandwidth per cache level")).raw("</figure>");
  html.raw("</section>");
}

void single_section(Html& html, const ResultView& v) {
  html.raw("<section><h2>Benchmark run</h2><table class=\"facts\"><tbody>");
  key_value(html, "Mode", v.mode);
  // The cache mode returns early: its facts table is closed here, and the per-level table follows
  // as its own section.
  if (v.mode == "cache") {
    // The cache mode sizes its arrays from the caches and sends no grid; its figures are the
    // levels', and a client that sent only the first level gives just that one.
    key_value(html, "Threads", page_integer(v.threads));
    key_value(html, "Repeats", page_integer(v.repeats));
    // Without levels, the run's own time and rate fields are shown as the first level's.
    if (v.cache_levels.empty()) {
      key_value(html, "L1 time min", duration_text(v.time_min_sec));
      key_value(html, "L1 GFLOPS", page_number(v.gflops_avg, 2));
    }
    html.raw("</tbody></table>");
    if (v.cache_levels.empty()) {
      html.element("p", "note", "The client that sent this result sent the first level only.");
    }
    html.raw("</section>");
    if (!v.cache_levels.empty()) cache_levels_section(html, v);
    return;
  }
  // The array modes show their grid size and timing statistics in milliseconds.
  key_value(html, "Precision", v.precision);
  key_value(
      html, "Size",
      page_integer(v.size_x) + " x " + page_integer(v.size_y) + " x " + page_integer(v.size_z));
  key_value(html, "Threads", page_integer(v.threads));
  key_value(html, "Repeats", page_integer(v.repeats));
  key_value(html, "Time avg", page_number(v.time_avg_sec * 1000.0, 3) + " ms");
  key_value(html, "Time min", page_number(v.time_min_sec * 1000.0, 3) + " ms");
  key_value(html, "Time stddev", page_number(v.time_stddev_sec * 1000.0, 3) + " ms");
  key_value(html, "GFLOPS avg", page_number(v.gflops_avg, 2));
  key_value(html, "GFLOPS max", page_number(v.gflops_max, 2));
  // Bandwidth appears only when the row has a measured value.
  if (v.row.bandwidth_gbs)
    key_value(html, "Bandwidth", page_number(*v.row.bandwidth_gbs, 2) + " GB/s");
  html.raw("</tbody></table></section>");
}

std::string kind_title(std::string_view kind) {
  // Kinds other than compute and precision get the generic title.
  if (kind == "compute") return "Compute result";
  if (kind == "precision") return "Precision comparison";
  return "Benchmark result";
}

// ---------------------------------------------------------------- comparison rows

// One metric of the comparison table; nullopt where a result does not have it.
struct Metric {
  // A metric's name, its extractor (nullopt where a result lacks it), its decimal places (0
  // selects score_text) and whether larger values win.
  std::string name;
  std::function<std::optional<double>(const ResultView&)> value;
  int decimals;
  bool higher_is_better;
};

// The best rate of a column, as the database keeps it.
std::optional<double> precision_value(const ResultView& v, std::string_view column) {
  std::optional<double> best;
  for (const PrecisionRowView& r : v.precision_rows) {
    // Rows are matched by column name, so "float" counts as fp32 and "double" as fp64. With
    // several matching rows the highest rate is kept.
    if (precision_column(r.precision) == column && (!best || r.gflops_avg > *best)) {
      best = r.gflops_avg;
    }
  }
  return best;
}

std::vector<Metric> compare_metrics() {
  // Wraps a field reader so that it yields nullopt for any kind but "compute".
  const auto compute = [](auto field) {
    return [field](const ResultView& v) -> std::optional<double> {
      if (v.row.kind != "compute") return std::nullopt;
      return field(v);
    };
  };
  // The table rows follow this order: five compute figures, one rate per page precision,
  // bandwidth, then the run figures.
  std::vector<Metric> metrics = {
      {"Overall score",
       compute([](const ResultView& v) { return static_cast<double>(v.row.overall_score); }), 0,
       true},
      {"Single-thread score",
       compute([](const ResultView& v) { return static_cast<double>(v.row.st_score); }), 0, true},
      {"Multi-thread score",
       compute([](const ResultView& v) { return static_cast<double>(v.row.mt_score); }), 0, true},
      {"Single-core GFLOPS (FP64)", compute([](const ResultView& v) { return v.st_gflops; }), 2,
       true},
      {"All-cores GFLOPS (FP64)", compute([](const ResultView& v) { return v.mt_gflops; }), 2,
       true},
  };
  // Each precision's lambda captures its own copy of the name, so it stays valid after the loop.
  for (const char* p : kPagePrecisions) {
    const std::string precision = p;
    metrics.push_back({precision_heading(p) + (precision == "int8" ? " GOPS" : " GFLOPS"),
                       [precision](const ResultView& v) { return precision_value(v, precision); },
                       2, true});
  }
  // Bandwidth comes from the row and is nullopt when the result stored none.
  metrics.push_back({"Memory bandwidth (GB/s)",
                     [](const ResultView& v) { return v.row.bandwidth_gbs; }, 2, true});
  // A cache result's run figures are its first level's: no match for an array mode's run.
  metrics.push_back({"Run GFLOPS avg",
                     [](const ResultView& v) -> std::optional<double> {
                       if (v.row.kind != "single" || v.mode == "cache") return std::nullopt;
                       return v.gflops_avg;
                     },
                     2, true});
  metrics.push_back({"Run time avg (ms)",
                     [](const ResultView& v) -> std::optional<double> {
                       if (v.row.kind != "single" || v.mode == "cache") return std::nullopt;
                       return v.time_avg_sec * 1000.0;
                     },
                     3, false});
  return metrics;
}

}  // namespace

// ---------------------------------------------------------------- public functions

std::string default_sort(LeaderboardTab tab) {
  // Each tab's default key also appears in its leaderboard_columns, so it passes sort_allowed.
  switch (tab) {
    case LeaderboardTab::Overall:
      return "overall_score";
    case LeaderboardTab::SingleThread:
      return "st_score";
    case LeaderboardTab::MultiThread:
      return "mt_score";
    case LeaderboardTab::Precision:
      return "gflops_fp64";
    case LeaderboardTab::Memory:
      return "bandwidth_gbs";
  }
  return "overall_score";
}

LeaderboardQuery parse_leaderboard_query(const PageParams& params) {
  LeaderboardQuery query;
  const std::string tab = first_param(params, "tab");
  // A missing or unknown tab matches no name and leaves query.tab as LeaderboardQuery sets it.
  for (const LeaderboardTab t : kTabs) {
    if (tab == tab_name(t)) query.tab = t;
  }
  query.sort = first_param(params, "sort");
  // Sort is checked against the chosen tab's columns, so it must follow the tab.
  // sort=bandwidth_gbs stays on the memory tab and becomes overall_score on the overall tab.
  if (!sort_allowed(query.tab, query.sort)) query.sort = default_sort(query.tab);
  const std::string order = first_param(params, "order");
  // Anything but "asc", including a missing order, sorts descending.
  query.descending = order != "asc";
  query.cpu = first_param(params, "cpu");
  query.vendor = first_param(params, "vendor");
  query.nickname = first_param(params, "nickname");
  const auto min_cores = parse_int(first_param(params, "min_cores"));
  // A missing, unparsable, zero or negative min_cores means no limit; larger values are capped at
  // 1,048,576.
  query.min_cores = min_cores && *min_cores > 0 ? std::min<std::int64_t>(*min_cores, 1 << 20) : 0;
  // The form sends clean=0 always and clean=1 from the ticked box; links send clean=0 alone
  // when the filter is off. Without the parameter the filter is on.
  const auto [clean_begin, clean_end] = params.equal_range("clean");
  if (clean_begin != clean_end) {
    query.clean_only = false;
    for (auto it = clean_begin; it != clean_end; ++it) {
      // clean=0 with clean=1 keeps the filter on; clean=0 alone turns it off.
      if (it->second != "0") query.clean_only = true;
    }
  }
  const auto page = parse_int(first_param(params, "page"));
  // Page defaults to 1 and is capped at one billion.
  query.page = page && *page > 0 ? std::min<std::int64_t>(*page, 1'000'000'000) : 1;
  return query;
}

std::string leaderboard_url(const LeaderboardQuery& query) {
  std::string url = "/";
  const auto add = [&](std::string_view name, std::string_view value) {
    // url is just "/" until a parameter is added, so the first gets '?' and the rest '&'.
    url += url.size() == 1 ? '?' : '&';
    url += name;
    url += '=';
    url += url_encode(value);
  };
  // Parameters at their defaults are left out. The memory tab sorted by bandwidth_gbs, descending,
  // on page 3 gives "/?tab=memory&page=3".
  if (query.tab != LeaderboardTab::Overall) add("tab", tab_name(query.tab));
  if (query.sort != default_sort(query.tab)) add("sort", query.sort);
  if (!query.descending) add("order", "asc");
  if (!query.cpu.empty()) add("cpu", query.cpu);
  if (!query.vendor.empty()) add("vendor", query.vendor);
  if (query.min_cores > 0) add("min_cores", std::to_string(query.min_cores));
  if (!query.nickname.empty()) add("nickname", query.nickname);
  // clean=0 is written only when the filter is off, matching how parse_leaderboard_query reads a
  // lone 0.
  if (!query.clean_only) add("clean", "0");
  if (query.page > 1) add("page", std::to_string(query.page));
  return url;
}

CompareRequest parse_compare_ids(const PageParams& params) {
  CompareRequest request;
  const auto [begin, end] = params.equal_range("ids");
  for (auto it = begin; it != end; ++it) {
    // Each ids value may itself be a comma list, so ids=b, a&ids=a,,c gives b, a, c. Spaces around
    // an id are trimmed, and empty and repeated ids are skipped.
    std::string_view list = it->second;
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      std::string_view id = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      while (!id.empty() && id.front() == ' ') id.remove_prefix(1);
      while (!id.empty() && id.back() == ' ') id.remove_suffix(1);
      if (id.empty()) continue;
      if (std::find(request.ids.begin(), request.ids.end(), id) != request.ids.end()) continue;
      request.ids.emplace_back(id);
      // The check follows the push, so the error comes once the count passes kMaxCompared;
      // repeated ids do not count.
      if (request.ids.size() > kMaxCompared) {
        request.error = "At most " + std::to_string(kMaxCompared) + " results can be compared.";
        return request;
      }
    }
  }
  // An empty or all-blank list is refused rather than rendering an empty table.
  if (request.ids.empty()) request.error = "Choose at least one result to compare.";
  return request;
}

// The id is percent-encoded, so it stays one path segment matching the [^/]+ route.
std::string result_url(std::string_view id) { return "/results/" + url_encode(id); }

// The transport decodes the path once before the routes see it, so a vendor's "/" would end
// its segment: the segment is encoded twice and the route decodes the second time. A vendor
// that is itself "-" (the empty vendor's mark), "." or ".." (which browsers resolve away) has
// every character encoded.
std::string cpu_url(std::string_view vendor, std::string_view model) {
  std::string once;
  // A vendor of "-" becomes "%2D" and then "%252D". The transport decodes that to "%2D", which is
  // not the empty mark, and cpu_vendor_of_path decodes it to "-".
  if (vendor == "-" || vendor == "." || vendor == "..") {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : vendor) {
      once += '%';
      once += kHex[static_cast<unsigned char>(ch) >> 4];
      once += kHex[static_cast<unsigned char>(ch) & 0x0F];
    }
  } else {
    // "A/B" becomes "A%2FB", then "A%252FB" after the second encoding. The transport turns it back
    // into "A%2FB", and the route decodes it to "A/B".
    once = url_encode(vendor);
  }
  // The model is encoded once, so its slashes come back as real path separators that the route's
  // .+ accepts. An empty model travels as "-".
  return "/cpus/" + (vendor.empty() ? std::string("-") : url_encode(once)) + "/" +
         url_encode(model.empty() ? "-" : model);
}

std::string cpu_vendor_of_path(std::string_view segment) {
  // The mark "-" gives the empty vendor; any other segment gets its second decoding.
  return segment == "-" ? std::string() : url_decode(segment);
}

std::string leaderboard_page(const LeaderboardView& view) {
  const LeaderboardQuery& q = view.query;
  Html html;
  open_page(html, std::string("Leaderboard: ") + tab_title(q.tab));
  html.raw("<h1>Leaderboard</h1><nav class=\"tabs\">");
  // Tab links keep the filters but reset sort, order and page, since one tab's sort key may not
  // exist on another.
  for (const LeaderboardTab tab : kTabs) {
    LeaderboardQuery target = q;
    target.tab = tab;
    target.sort = default_sort(tab);
    target.descending = true;
    target.page = 1;
    if (tab == q.tab) {
      html.raw("<a class=\"tab current\" aria-current=\"page\" href=\"")
          .text(leaderboard_url(target))
          .raw("\">")
          .text(tab_title(tab))
          .raw("</a>");
    } else {
      html.raw("<a class=\"tab\" href=\"")
          .text(leaderboard_url(target))
          .raw("\">")
          .text(tab_title(tab))
          .raw("</a>");
    }
  }
  html.raw("</nav>");

  // Filter form: an ordinary GET form that keeps the tab and order.
  html.raw("<form class=\"filters\" method=\"get\" action=\"/\">")
      .raw("<input type=\"hidden\" name=\"tab\" value=\"")
      .text(tab_name(q.tab))
      .raw("\"><input type=\"hidden\" name=\"sort\" value=\"")
      .text(q.sort)
      .raw("\"><input type=\"hidden\" name=\"order\" value=\"")
      .text(q.descending ? "desc" : "asc")
      .raw("\">");
  // The form carries tab, sort and order in hidden fields but not the page, so submitting a filter
  // returns to the first page.
  html.raw("<label>CPU <input type=\"search\" name=\"cpu\" maxlength=\"200\" value=\"")
      .text(q.cpu)
      .raw("\"></label>");
  html.raw("<label>Vendor <select name=\"vendor\"><option value=\"\">Any</option>");
  for (const std::string& vendor : view.vendors) {
    // The option matching the current vendor filter is preselected; an empty filter leaves "Any"
    // shown.
    html.raw(vendor == q.vendor ? "<option selected value=\"" : "<option value=\"")
        .text(vendor)
        .raw("\">")
        .text(vendor)
        .raw("</option>");
  }
  html.raw("</select></label>");
  html.raw("<label>Min. cores <input type=\"number\" name=\"min_cores\" min=\"0\" value=\"")
      .text(q.min_cores > 0 ? std::to_string(q.min_cores) : "")
      .raw("\"></label>");
  html.raw("<label>Nickname <input type=\"search\" name=\"nickname\" maxlength=\"200\" value=\"")
      .text(q.nickname)
      .raw("\"></label>");
  // The hidden clean=0 precedes the checkbox. An unticked box submits only that 0, which turns the
  // filter off, and a ticked one adds clean=1.
  html.raw("<input type=\"hidden\" name=\"clean\" value=\"0\"><label title=\"")
      .text(
          "Leave out results measured while other work, the hypervisor (steal), a falling "
          "clock or widely spread repeats disturbed them")
      .raw(q.clean_only ? "\"><input type=\"checkbox\" id=\"clean\" name=\"clean\" value=\"1\" "
                          "checked> Clean runs only</label>"
                        : "\"><input type=\"checkbox\" id=\"clean\" name=\"clean\" value=\"1\">"
                          " Clean runs only</label>");
  html.raw("<button type=\"submit\">Filter</button></form>");

  // Results table.
  const std::vector<Column> columns = leaderboard_columns(q.tab);
  html.raw("<section><h2>").text(tab_title(q.tab)).raw("</h2>");
  html.raw("<p class=\"count\">")
      .text(page_integer(view.total))
      .text(view.total == 1 ? " result" : " results")
      .raw("</p>");
  compare_form_open(html);
  html.raw("<div class=\"scroll\"><table class=\"data board\" id=\"results\"><thead><tr>")
      .raw("<th class=\"pick\"><span class=\"sr\">Compare</span></th><th class=\"num\">#</th>");
  for (const Column& column : columns) {
    const bool current = column.key == q.sort;
    // Non-numeric headings get no class. The sorted numeric column stays visible on narrow
    // screens, and the other numeric columns are "opt".
    html.raw(!column.numeric ? "<th" : current ? "<th class=\"num\"" : "<th class=\"num opt\"");
    if (column.key.empty()) {
      html.raw(">").text(column.heading).raw("</th>");
      continue;
    }
    LeaderboardQuery target = q;
    target.page = 1;
    target.sort = column.key;
    // A second click on the sorted column reverses it.
    target.descending = current ? !q.descending : true;
    std::string heading = column.heading;
    if (current) heading += q.descending ? " ▼" : " ▲";
    html.raw(current ? (q.descending ? " aria-sort=\"descending\">" : " aria-sort=\"ascending\">")
                     : ">")
        .link(leaderboard_url(target), heading)
        .raw("</th>");
  }
  html.raw("</tr></thead><tbody>");
  for (std::size_t i = 0; i < view.rows.size(); ++i) {
    // On page 3 with 50 rows a page, the first row is ranked (3 - 1) × 50 + 0 + 1 = 101.
    const std::int64_t rank = (q.page - 1) * q.page_size + static_cast<std::int64_t>(i) + 1;
    result_row(html, view.rows[i], q.tab, q.sort, rank, true);
  }
  if (view.rows.empty()) {
    // The colspan covers the tab's columns plus the compare and rank columns.
    html.raw("<tr><td class=\"empty\" colspan=\"")
        .text(std::to_string(columns.size() + 2))
        .raw("\">No results match.</td></tr>");
  }
  html.raw("</tbody></table></div>");
  compare_form_close(html);

  // Pagination.
  const std::int64_t pages = std::max<std::int64_t>(
      1, (view.total + q.page_size - 1) / std::max<std::int64_t>(q.page_size, 1));
  html.raw("<nav class=\"pages\">");
  const auto page_link = [&](std::int64_t page, std::string_view label, std::string_view rel) {
    LeaderboardQuery target = q;
    target.page = page;
    html.raw("<a rel=\"")
        .raw(rel)
        .raw("\" href=\"")
        .text(leaderboard_url(target))
        .raw("\">")
        .text(label)
        .raw("</a>");
  };
  if (q.page > 1) {
    page_link(1, "« First", "first");
    // An out-of-range request such as page 10 of 3 links Previous to page 3 rather than page 9.
    page_link(std::min(q.page - 1, pages), "‹ Previous", "prev");
  }
  html.raw("<span>")
      .text("Page " + page_integer(q.page) + " of " + page_integer(pages))
      .raw("</span>");
  if (q.page < pages) {
    page_link(q.page + 1, "Next ›", "next");
    page_link(pages, "Last »", "last");
  }
  html.raw("</nav></section>");

  // CPU models by median overall score.
  html.raw("<section><h2>CPU models by median overall score</h2>")
      .raw("<div class=\"scroll\"><table class=\"data\" id=\"models\"><thead><tr>")
      .raw("<th class=\"num\">#</th><th>CPU</th><th>Vendor</th><th class=\"num\">Results</th>")
      .raw("<th class=\"num\">Median overall</th><th class=\"num\">Best</th></tr></thead><tbody>");
  // Models are ranked from 1 in the order the view lists them.
  std::int64_t rank = 0;
  for (const CpuModelSummaryView& model : view.models) {
    html.raw("<tr>")
        .element("td", "num", page_integer(++rank))
        .raw("<td>")
        .link(cpu_url(model.vendor, model.model), shown_text(model.model))
        .raw("</td>");
    html.element("td", "", model.vendor)
        .element("td", "num", page_integer(model.count))
        .element("td", "num", score_text(model.median_overall))
        .element("td", "num", page_integer(model.best_overall));
    html.raw("</tr>");
  }
  if (view.models.empty()) {
    // The colspan of 6 spans the six headings of this table.
    html.raw("<tr><td class=\"empty\" colspan=\"6\">No compute results yet.</td></tr>");
  }
  html.raw("</tbody></table></div></section>");
  return close_page(html);
}

std::string result_page(const ResultView& v) {
  Html html;
  open_page(html, kind_title(v.row.kind) + " " + v.row.id);
  html.raw("<h1>")
      .text(kind_title(v.row.kind))
      .raw(" <span class=\"id\">")
      .text(v.row.id)
      .raw("</span></h1>");
  html.raw("<p class=\"byline\">by <strong class=\"nickname\">")
      .text(v.row.nickname)
      .raw("</strong>");
  disturbed_badge(html, v.row);
  html.raw(" on ");
  cpu_link(html, v.row);
  // The compare link preselects this result alone, with the id percent-encoded into the query.
  html.raw(" · ")
      .text(page_time(v.row.received_unix))
      .raw(" · <a href=\"/compare?ids=")
      .text(url_encode(v.row.id))
      .raw("\">compare…</a></p>");
  // The kind picks the sections. Compute results get the reference chart, and kinds other than
  // compute and precision get the run section. The machine facts follow for each kind.
  if (v.row.kind == "compute") {
    compute_section(html, v);
    comparison_chart_section(html, v);
  } else if (v.row.kind == "precision") {
    precision_section(html, v);
  } else {
    single_section(html, v);
  }
  machine_section(html, v);
  html.raw("<p class=\"raw\"><a href=\"/api/results/")
      .text(url_encode(v.row.id))
      .raw("\">Stored document (JSON)</a></p>");
  return close_page(html);
}

std::string compare_page(const CompareView& view) {
  Html html;
  open_page(html, "Compare results");
  html.raw("<h1>Compare results</h1>");
  if (!view.missing_ids.empty()) {
    std::string missing;
    // Missing ids are joined with ", " into one warning line above the table.
    for (const std::string& id : view.missing_ids) missing += (missing.empty() ? "" : ", ") + id;
    html.element("p", "warning", "Not found: " + missing);
  }
  if (view.results.empty()) {
    html.element("p", "", "None of these results is stored.");
    return close_page(html);
  }
  html.raw(
      "<p class=\"note\">Ratios are to the first result; the best value of each row is "
      "marked ★.</p>");
  html.raw("<div class=\"scroll\"><table class=\"data compare\" id=\"compare\"><thead><tr>")
      .raw("<th></th>");
  for (const ResultView& r : view.results) {
    html.raw("<th scope=\"col\">")
        .link(result_url(r.row.id), r.row.nickname)
        .raw("<br><span class=\"sub\">")
        .text(shown_text(r.row.cpu_model))
        .raw("</span></th>");
  }
  html.raw("</tr></thead><tbody>");
  const auto text_row = [&](std::string_view name, auto text) {
    html.raw("<tr><th scope=\"row\">").text(name).raw("</th>");
    for (const ResultView& r : view.results) html.element("td", "", text(r));
    html.raw("</tr>");
  };
  text_row("Kind", [](const ResultView& r) { return r.row.kind; });
  text_row("Vendor", [](const ResultView& r) { return r.row.cpu_vendor; });
  text_row("Cores", [](const ResultView& r) { return cores_text(r.row); });
  text_row("Operating system", [](const ResultView& r) { return r.row.os_version; });
  text_row("Submitted", [](const ResultView& r) { return page_time(r.row.received_unix); });
  // One row per metric, with a cell per result in the order of view.results.
  for (const Metric& metric : compare_metrics()) {
    std::vector<std::optional<double>> values;
    std::optional<double> best, worst;
    for (const ResultView& r : view.results) {
      std::optional<double> value = metric.value(r);
      // Non-finite values are dropped and shown as missing, so they never win or serve as the
      // base.
      if (value && !std::isfinite(*value)) value.reset();
      values.push_back(value);
      if (value && (!best || (metric.higher_is_better ? *value > *best : *value < *best))) {
        best = value;
      }
      if (value && (!worst || (metric.higher_is_better ? *value < *worst : *value > *worst))) {
        worst = value;
      }
    }
    // A metric that no result has gets no row.
    if (!best) continue;
    html.raw("<tr><th scope=\"row\">").text(metric.name).raw("</th>");
    const std::optional<double> base = values.front();
    // Only values that differ have a better one to mark.
    const bool differ = *best != *worst;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!values[i]) {
        html.element("td", "num missing", "–");
        continue;
      }
      // With overall 2000 and 1500, the 2000 cell gets the star and the second cell shows ×0.75.
      // If both were 1500, neither would be starred.
      const bool is_best = differ && *values[i] == *best;
      html.raw(is_best ? "<td class=\"num best\">" : "<td class=\"num\">")
          .text(metric.decimals == 0 ? score_text(*values[i])
                                     : page_number(*values[i], metric.decimals));
      if (is_best) html.raw(" <span class=\"mark\" title=\"best\">★</span>");
      // The first column shows no ratio, and none is shown when the first result lacks the metric
      // or has 0 there.
      if (i > 0 && base && *base != 0.0) {
        html.raw("<br><span class=\"ratio\">")
            .text("×" + page_number(*values[i] / *base, 2))
            .raw("</span>");
      }
      html.raw("</td>");
    }
    html.raw("</tr>");
  }
  html.raw("</tbody></table></div>");
  return close_page(html);
}

std::string cpu_page(const CpuModelView& view) {
  Html html;
  const std::string model(shown_text(view.model));
  open_page(html, model);
  html.raw("<h1>").text(model).raw("</h1><p class=\"byline\">").text(view.vendor);
  // The count shown is at least the number of listed rows, even when view.total is smaller.
  const std::int64_t total = std::max<std::int64_t>(view.total, std::ssize(view.results));
  html.raw(" · ")
      .text(page_integer(total))
      .text(total == 1 ? " compute result" : " compute results");
  if (view.median_overall) {
    html.raw(" · median overall score <strong>")
        .text(score_text(*view.median_overall))
        .raw("</strong>");
  }
  html.raw("</p>");
  // The histogram uses all overall scores when the view has them, else the listed rows' scores.
  std::vector<double> scores = view.overall_scores;
  if (scores.empty()) {
    for (const ResultRowView& r : view.results)
      scores.push_back(static_cast<double>(r.overall_score));
  }
  if (!scores.empty()) {
    const Histogram histogram = make_histogram(scores, 20);
    html.raw("<section><h2>Overall scores</h2><figure>")
        .raw(histogram_svg(histogram, "Distribution of overall scores of " + model,
                           view.median_overall.value_or(std::nan("")),
                           "median " + score_text(view.median_overall.value_or(0.0))))
        .raw("</figure></section>");
  }
  // The note appears only when more results exist than are listed.
  if (total > std::ssize(view.results)) {
    html.element("p", "note",
                 "The best " + page_integer(std::ssize(view.results)) + " of " +
                     page_integer(total) + " results are listed.");
  }
  html.raw("<section><h2>Results</h2>");
  compare_form_open(html);
  html.raw("<div class=\"scroll\"><table class=\"data board\" id=\"results\"><thead><tr>")
      .raw("<th class=\"pick\"><span class=\"sr\">Compare</span></th><th class=\"num\">#</th>")
      .raw("<th>Nickname</th><th class=\"num opt\">Cores</th>")
      .raw("<th class=\"num opt\">ST score</th><th class=\"num opt\">MT score</th>")
      .raw("<th class=\"num\">Overall</th><th class=\"num opt\">Submitted</th></tr></thead>")
      .raw("<tbody>");
  std::int64_t rank = 0;
  for (const ResultRowView& r : view.results) {
    // The rows are drawn as on the overall tab, sorted by overall_score, so the Overall column
    // stays visible and the others are "opt". The CPU column is left out to match this table's
    // headings.
    result_row(html, r, LeaderboardTab::Overall, "overall_score", ++rank, false);
  }
  html.raw("</tbody></table></div>");
  compare_form_close(html);
  html.raw("</section>");
  return close_page(html);
}

std::string message_page(std::string_view title, std::string_view message) {
  Html html;
  open_page(html, title);
  // Title and message are written through element, so both are escaped.
  html.element("h1", "", title).element("p", "", message);
  html.raw("<p><a href=\"/\">Back to the leaderboard</a></p>");
  return close_page(html);
}

const std::vector<std::pair<std::string, std::string>>& page_headers() {
  // Built once and shared by every response. default-src 'none' with no script-src lets no script
  // run. Styles load only from the site itself, images only from the site or data: URLs, and forms
  // submit only to the site. frame-ancestors and X-Frame-Options both forbid framing.
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy",
       "default-src 'none'; style-src 'self'; img-src 'self' data:; form-action 'self'; "
       "base-uri 'none'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
  };
  return headers;
}

}  // namespace vantorel
