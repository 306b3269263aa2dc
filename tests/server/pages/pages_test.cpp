/*
 * Checks the HTML page builders and their query helpers directly, with fixture views and no
 * server. all_pages renders every builder with each submitted text set to one string. skeleton
 * reduces a page to its tags and attribute names, so a page built from a hostile text must match
 * the page built from "plain" tag for tag. Further tests check the policy every page keeps, the
 * stylesheet and the Content-Security-Policy header. They also parse URLs with params_of as a
 * browser would send them, round-trip leaderboard queries, compare ids and CPU paths, and look for
 * exact rendered figures on each kind of page.
 */
#include "server/pages/pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "server/pages/html.hpp"
#include "server/pages/page_fixtures.hpp"

namespace vantorel {
namespace {

using page_fixtures::cache_result;
using page_fixtures::compute_result;
using page_fixtures::precision_result;
using page_fixtures::row;
using page_fixtures::single_result;

// The markup skeleton of a page: every tag with its attribute names, in order. Values and
// text are left out, so a page whose texts were escaped has the skeleton of the same page
// built with plain texts; a text that broke out of its element or attribute adds tags or
// attributes.
std::string skeleton(const std::string& html) {
  std::string out;
  std::size_t i = 0;
  // Each '<' starts a tag, closing tags and "<!" forms included, and the text between tags is
  // never copied. An escaped text, which holds "&lt;" rather than '<', therefore adds nothing.
  // Trace: "<a href=\"x\">hi</a>" gives "<a href></a>".
  while ((i = html.find('<', i)) != std::string::npos) {
    ++i;
    std::size_t j = i;
    while (j < html.size() && html[j] != '>' && html[j] != ' ') ++j;
    out += '<' + html.substr(i, j - i);
    // Attributes: name, optional ="value" or ='value' or =value.
    while (j < html.size() && html[j] != '>') {
      while (j < html.size() && html[j] == ' ') ++j;
      std::size_t name = j;
      while (j < html.size() && html[j] != '=' && html[j] != ' ' && html[j] != '>') ++j;
      // An empty name, as left by a blank just before '>', is not written.
      if (j > name) out += ' ' + html.substr(name, j - name);
      if (j < html.size() && html[j] == '=') {
        ++j;
        // A quoted value is skipped by jumping to its matching quote, so blanks or '>' inside it
        // do not end the tag. A quote that comes from copied text closes the value early, and the
        // rest then shows up as extra attribute names.
        if (html[j] == '"' || html[j] == '\'') {
          const char quote = html[j];
          j = html.find(quote, j + 1);
          // A value whose closing quote never comes makes this skeleton differ from every
          // well-formed one, so the comparison fails.
          if (j == std::string::npos) return out + " UNTERMINATED";
          ++j;
        } else {
          while (j < html.size() && html[j] != ' ' && html[j] != '>') ++j;
        }
      }
    }
    out += '>';
    // The search for the next tag resumes at the '>' that ended this one.
    i = j;
  }
  return out;
}

// Builds a leaderboard view for `tab` with `text` in every filter, two rows and a model entry. The
// values page 2 and total 120 give three pages at 50 rows each, so both a previous and a next link
// are rendered.
LeaderboardView leaderboard(const std::string& text, LeaderboardTab tab) {
  LeaderboardView view;
  view.query.tab = tab;
  // The tab's own default sort, so the sorted column is marked as it would be for a real request.
  view.query.sort = default_sort(tab);
  view.query.cpu = text;
  view.query.vendor = text;
  view.query.nickname = text;
  view.query.page = 2;
  view.rows = {row(text, 2000), row(text, 1000)};
  view.total = 120;
  view.vendors = {text, "AMD"};
  view.models = {{text, text, 3, 1500.0, 1800}};
  return view;
}

// Builds a CPU model view whose vendor, model and three rows all carry `text`.
CpuModelView cpu_model(const std::string& text) {
  CpuModelView view;
  view.vendor = text;
  view.model = text;
  view.results = {row(text, 1500), row(text, 1400), row(text, 900)};
  view.median_overall = 1400.0;
  return view;
}

// Every page builder with every submitted text set to `text`.
std::vector<std::pair<std::string, std::string>> all_pages(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> pages;
  for (const LeaderboardTab tab :
       {LeaderboardTab::Overall, LeaderboardTab::Precision, LeaderboardTab::Memory}) {
    pages.emplace_back("leaderboard", leaderboard_page(leaderboard(text, tab)));
  }
  pages.emplace_back("compute result", result_page(compute_result(text)));
  pages.emplace_back("precision result", result_page(precision_result(text)));
  pages.emplace_back("single result", result_page(single_result(text)));
  pages.emplace_back("cache result", result_page(cache_result(text)));
  // Three found results plus `text` in the list of ids not found, so the text also reaches the
  // "Not found" line.
  pages.emplace_back("compare", compare_page({{compute_result(text, 1000),
                                               compute_result(text, 2000), precision_result(text)},
                                              {text}}));
  pages.emplace_back("cpu", cpu_page(cpu_model(text)));
  pages.emplace_back("message", message_page(text, text));
  return pages;
}

TEST(PageBuilders, SubmittedTextsNeverBecomeMarkup) {
  // The last entry uses the length constructor so the NUL byte and the "<b>" after it stay in the
  // string; a plain literal would end at the NUL.
  const std::string hostile[] = {
      "<img src=x onerror=alert(1)>",
      "\"><script>alert(1)</script>",
      "' onmouseover='alert(1)' x='",
      "</title></svg></table><b>",
      "<!-- comment",
      "<![CDATA[ x ]]>",
      "javascript:alert(1)",
      "&lt;b&gt; already escaped",
      "a\"b'c<d>e&f",
      "<style>body{display:none}</style>",
      "\xC0<\xFF\">",
      std::string("nul\0<b>", 7),
  };
  // The reference pages are built once; every hostile text is compared against them.
  const auto plain = all_pages("plain");
  for (const std::string& text : hostile) {
    SCOPED_TRACE(text);
    const auto pages = all_pages(text);
    // A hard stop here, because the loop below indexes both lists by the same i.
    ASSERT_EQ(pages.size(), plain.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE(pages[i].first);
      // Escaping changes only text and attribute values, so the skeletons must be equal. A text
      // that broke out adds tags or attribute names.
      EXPECT_EQ(skeleton(pages[i].second), skeleton(plain[i].second));
      // A text with none of these characters, such as "javascript:alert(1)", is unchanged by
      // escaping and may appear verbatim, so the raw-copy check runs only for texts holding one of
      // them.
      if (text.find_first_of("<>\"'") != std::string::npos) {
        EXPECT_EQ(pages[i].second.find(text), std::string::npos) << "text copied unescaped";
      }
    }
  }
}

TEST(PageBuilders, NoScriptNoInlineStyleNothingFromElsewhere) {
  // The policy forbids scripts and inline styles; a page that used them would be broken,
  // and one that loaded anything from another host would not work offline.
  for (const auto& [name, html] : all_pages("plain")) {
    SCOPED_TRACE(name);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find(" style="), std::string::npos);
    EXPECT_EQ(html.find("<style"), std::string::npos);
    // Searched in the skeleton, where only attribute names remain. The word "on" in visible text
    // would otherwise match.
    EXPECT_EQ(skeleton(html).find(" on"), std::string::npos);  // no event handler attributes
    // Any src attribute would load an image, script or frame, so none may appear.
    EXPECT_EQ(html.find("src="), std::string::npos);
    // Absolute and protocol-relative links would leave the server; relative links such as
    // "/?page=3" pass.
    EXPECT_EQ(html.find("href=\"http"), std::string::npos);
    EXPECT_EQ(html.find("href=\"//"), std::string::npos);
    EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
  }
  const std::string_view css = page_stylesheet();
  // The stylesheet must carry a dark-scheme block and fetch nothing, neither through url() nor
  // through @import.
  EXPECT_NE(css.find("prefers-color-scheme: dark"), std::string_view::npos);
  EXPECT_EQ(css.find("url("), std::string_view::npos);
  EXPECT_EQ(css.find("@import"), std::string_view::npos);
  const auto& headers = page_headers();
  const auto csp = std::find_if(headers.begin(), headers.end(),
                                [](const auto& h) { return h.first == "Content-Security-Policy"; });
  ASSERT_NE(csp, headers.end());
  // rfind with position 0 matches only at the start, so this is a prefix test on the policy.
  EXPECT_EQ(csp->second.rfind("default-src 'none'; style-src 'self'; img-src 'self' data:", 0), 0u);
  // No unsafe-inline or unsafe-eval source may appear anywhere in the policy.
  EXPECT_EQ(csp->second.find("unsafe"), std::string::npos);
}

// Query strings as a browser sends them, decoded.
PageParams params_of(const std::string& url) {
  PageParams params;
  const std::size_t q = url.find('?');
  // A URL without '?' such as "/" yields no parameters, so every field keeps its default.
  if (q == std::string::npos) return params;
  const auto decode = [](std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // The condition holds only when two characters follow the '%'; a '%' too near the end is
      // copied as it stands.
      if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += s[i] == '+' ? ' ' : s[i];
      }
    }
    return out;
  };
  std::string_view rest = std::string_view(url).substr(q + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const std::size_t eq = pair.find('=');
    // Each pair is emplaced separately, so "ids=a&ids=b&ids=c" hands three entries named ids to
    // the parser.
    params.emplace(decode(pair.substr(0, eq)), decode(pair.substr(eq + 1)));
    // The last pair has no '&' after it, so rest becomes empty and the loop ends.
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
  }
  return params;
}

TEST(LeaderboardQuery, ParsesValidatesAndRoundTripsThroughUrls) {
  struct Case {
    std::string url;
    LeaderboardTab tab;
    std::string sort;
    bool descending;
    std::int64_t min_cores;
    std::int64_t page;
  };
  // Each case gives the tab, sort, order, minimum cores and page the parser must settle on. A sort
  // column that does not belong to the tab falls back to that tab's default, so the memory tab
  // with overall_score gets bandwidth_gbs. An unknown tab becomes Overall. A negative,
  // non-numeric, fractional or overflowing number falls back to 0 cores or page 1.
  const Case cases[] = {
      {"/", LeaderboardTab::Overall, "overall_score", true, 0, 1},
      {"/?tab=single", LeaderboardTab::SingleThread, "st_score", true, 0, 1},
      {"/?tab=multi&sort=st_score&order=asc", LeaderboardTab::MultiThread, "st_score", false, 0, 1},
      {"/?tab=precision", LeaderboardTab::Precision, "gflops_fp64", true, 0, 1},
      {"/?tab=precision&sort=gflops_int8", LeaderboardTab::Precision, "gflops_int8", true, 0, 1},
      {"/?tab=memory", LeaderboardTab::Memory, "bandwidth_gbs", true, 0, 1},
      {"/?tab=memory&sort=received&order=asc", LeaderboardTab::Memory, "received", false, 0, 1},
      {"/?tab=memory&sort=overall_score", LeaderboardTab::Memory, "bandwidth_gbs", true, 0, 1},
      {"/?sort=bandwidth_gbs", LeaderboardTab::Overall, "overall_score", true, 0, 1},
      // A precision column on a compute tab, or an unknown column, falls back to the default.
      {"/?sort=gflops_fp32", LeaderboardTab::Overall, "overall_score", true, 0, 1},
      {"/?sort=1;DROP%20TABLE%20results", LeaderboardTab::Overall, "overall_score", true, 0, 1},
      {"/?tab=nope&page=0", LeaderboardTab::Overall, "overall_score", true, 0, 1},
      {"/?sort=received&order=asc", LeaderboardTab::Overall, "received", false, 0, 1},
      {"/?sort=nickname", LeaderboardTab::Overall, "overall_score", true, 0, 1},
      {"/?min_cores=8&page=3", LeaderboardTab::Overall, "overall_score", true, 8, 3},
      {"/?min_cores=-4&page=-2", LeaderboardTab::Overall, "overall_score", true, 0, 1},
      {"/?min_cores=8x&page=2.5", LeaderboardTab::Overall, "overall_score", true, 0, 1},
      {"/?page=99999999999999999999", LeaderboardTab::Overall, "overall_score", true, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const LeaderboardQuery q = parse_leaderboard_query(params_of(c.url));
    EXPECT_EQ(q.tab, c.tab);
    EXPECT_EQ(q.sort, c.sort);
    EXPECT_EQ(q.descending, c.descending);
    EXPECT_EQ(q.min_cores, c.min_cores);
    EXPECT_EQ(q.page, c.page);
  }

  // A query whose texts hold '&', '=', '<', '>', commas and blanks, all of which leaderboard_url
  // must encode so that params_of recovers them exactly.
  LeaderboardQuery q;
  q.tab = LeaderboardTab::Precision;
  q.sort = "received";
  q.descending = false;
  q.cpu = "Ryzen 9 & <7950X>";
  q.vendor = "Advanced Micro Devices, Inc.";
  q.min_cores = 16;
  q.nickname = "a=b&c";
  q.page = 4;
  const LeaderboardQuery back = parse_leaderboard_query(params_of(leaderboard_url(q)));
  EXPECT_EQ(back.tab, q.tab);
  EXPECT_EQ(back.sort, q.sort);
  EXPECT_EQ(back.descending, q.descending);
  EXPECT_EQ(back.cpu, q.cpu);
  EXPECT_EQ(back.vendor, q.vendor);
  EXPECT_EQ(back.min_cores, q.min_cores);
  EXPECT_EQ(back.nickname, q.nickname);
  EXPECT_EQ(back.page, q.page);
  LeaderboardQuery defaults;
  defaults.sort = "overall_score";
  // Default values are left out of the URL, so a default query is the bare path.
  EXPECT_EQ(leaderboard_url(defaults), "/");
}

TEST(CompareIds, AcceptsListsAndCheckboxesUpToSix) {
  struct Case {
    std::string url;
    std::vector<std::string> ids;
    bool refused;
  };
  // Comma lists and repeated ids parameters are merged. Empty entries and repeats are dropped in
  // first-seen order, and blanks around an id are trimmed. Seven distinct ids are refused even
  // when split 3+3+1 across parameters, and so are an empty or absent list.
  const Case cases[] = {
      {"/compare?ids=a,b", {"a", "b"}, false},
      {"/compare?ids=a&ids=b&ids=c", {"a", "b", "c"}, false},
      {"/compare?ids=a,,b,a,%20c%20", {"a", "b", "c"}, false},
      {"/compare?ids=1,2,3,4,5,6", {"1", "2", "3", "4", "5", "6"}, false},
      {"/compare?ids=1,2,3,4,5,6,7", {}, true},
      {"/compare?ids=1,2,3&ids=4,5,6&ids=7", {}, true},
      {"/compare?ids=", {}, true},
      {"/compare", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const CompareRequest r = parse_compare_ids(params_of(c.url));
    // A request counts as refused exactly when error is non-empty; ids are compared only for
    // accepted ones.
    EXPECT_EQ(!r.error.empty(), c.refused);
    if (!c.refused) {
      EXPECT_EQ(r.ids, c.ids);
    }
  }
}

// Counts occurrences that may overlap, because the search restarts one past the previous match
// start. Counting "aa" in "aaa" gives 2.
std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t i = haystack.find(needle); i != std::string::npos;
       i = haystack.find(needle, i + 1)) {
    ++n;
  }
  return n;
}

TEST(CpuUrl, VendorRoundTripsThroughTheTransportsOneDecoding) {
  const std::string model = "Model 9/9 @ 3.00GHz";
  // The vendors hold slashes, dot segments, '%', already encoded sequences, an empty string,
  // blanks and non-ASCII bytes.
  for (const std::string vendor :
       {"GenuineIntel", "Vendor/With/Slashes", "/", "-", ".", "..", "100%", "%2F", "%252F",
        "a b+c?d#e&f", "Caf\xC3\xA9/\xE2\x80\x94", "", " -"}) {
    SCOPED_TRACE(vendor);
    const std::string path = cpu_url(vendor, model);
    // "/cpus/" is six characters, so this is the encoded vendor segment up to the next slash.
    const std::string segment = path.substr(6, path.find('/', 6) - 6);
    // A segment of exactly "." or ".." is removed by URL dot-segment normalization, so cpu_url
    // must never produce one.
    EXPECT_NE(segment, ".");
    EXPECT_NE(segment, "..");
    // What the route sees: the path decoded once, split at the first slash after "/cpus/".
    const std::string decoded = url_decode(path);
    ASSERT_EQ(decoded.rfind("/cpus/", 0), 0u) << decoded;
    const std::size_t slash = decoded.find('/', 6);
    ASSERT_NE(slash, std::string::npos) << decoded;
    EXPECT_EQ(cpu_vendor_of_path(decoded.substr(6, slash - 6)), vendor) << path;
    EXPECT_EQ(decoded.substr(slash + 1), model) << path;
  }
}

TEST(LeaderboardPage, RanksPagesAndSortLinks) {
  LeaderboardView view = leaderboard("plain", LeaderboardTab::Overall);
  // The filters are cleared so the expected links carry only sort, order and page parameters.
  view.query.cpu.clear();
  view.query.vendor.clear();
  view.query.nickname.clear();
  const std::string html = leaderboard_page(view);
  // Page 2 of 3 at 50 rows a page: ranks continue from 51, both directions are linked.
  EXPECT_NE(html.find(">51</td>"), std::string::npos);
  EXPECT_NE(html.find(">52</td>"), std::string::npos);
  EXPECT_NE(html.find("Page 2 of 3"), std::string::npos);
  // The previous page is page 1, which has default values only and so is the bare "/".
  EXPECT_NE(html.find("rel=\"prev\" href=\"/\""), std::string::npos);
  EXPECT_NE(html.find("rel=\"next\" href=\"/?page=3\""), std::string::npos);
  // The sorted column links to the reverse order, another column to its own default.
  EXPECT_NE(html.find("aria-sort=\"descending\"><a href=\"/?order=asc\">Overall ▼</a>"),
            std::string::npos);
  // Nickname is not sortable, so its header has no link.
  EXPECT_NE(html.find("<th>Nickname</th>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"/?sort=received\">Submitted</a>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"/?sort=st_score\">ST score</a>"), std::string::npos);
  // One checkbox per row inside the form that submits to /compare.
  EXPECT_EQ(count(html, "type=\"checkbox\" name=\"ids\""), view.rows.size());
  EXPECT_NE(html.find("action=\"/compare\""), std::string::npos);
  // The model table links the CPU page.
  EXPECT_NE(html.find("href=\"/cpus/plain/plain\""), std::string::npos);

  // With no rows and a total of 0 there is still one page, and no next link.
  view.rows.clear();
  view.total = 0;
  view.query.page = 1;
  const std::string empty = leaderboard_page(view);
  EXPECT_NE(empty.find("No results match."), std::string::npos);
  EXPECT_NE(empty.find("Page 1 of 1"), std::string::npos);
  EXPECT_EQ(empty.find("rel=\"next\""), std::string::npos);
}

// The memory tab: what each row measured and its bandwidth, sorted by it; the other tabs link
// to it.
TEST(LeaderboardPage, MemoryTabListsBandwidthAndWhatMeasuredIt) {
  LeaderboardView view;
  view.query.tab = LeaderboardTab::Memory;
  view.query.sort = default_sort(LeaderboardTab::Memory);
  // Two single-kind rows, one from a cache run and one from a mem run, each with a bandwidth the
  // memory tab sorts by.
  ResultRowView cache = row("a", 0), mem = row("b", 0);
  cache.kind = mem.kind = "single";
  cache.mode = "cache";
  cache.bandwidth_gbs = 21.5;
  mem.mode = "mem";
  mem.bandwidth_gbs = 14.25;
  view.rows = {cache, mem};
  view.total = 2;
  const std::string html = leaderboard_page(view);
  EXPECT_NE(html.find("<a class=\"tab current\" aria-current=\"page\" href=\"/?tab=memory\">"
                      "Memory</a>"),
            std::string::npos);
  EXPECT_NE(html.find("<th>Measured by</th>"), std::string::npos);
  // The '&' between parameters is escaped as "&amp;" inside the href attribute.
  EXPECT_NE(html.find("aria-sort=\"descending\"><a href=\"/?tab=memory&amp;order=asc\">"
                      "Bandwidth GB/s ▼</a>"),
            std::string::npos);
  // A cache run is labelled by the level it reports on this tab, and bandwidth is shown with two
  // decimals.
  EXPECT_NE(html.find("<td>cache run, RAM level</td><td class=\"num sorted\">21.50</td>"),
            std::string::npos);
  EXPECT_NE(html.find("<td>mem run</td><td class=\"num sorted\">14.25</td>"), std::string::npos);
  // The compute columns are absent on the memory tab.
  EXPECT_EQ(html.find("ST score"), std::string::npos);
  // On another tab the Memory tab is a plain link without the current marker.
  view.query.tab = LeaderboardTab::Overall;
  view.query.sort = default_sort(LeaderboardTab::Overall);
  EXPECT_NE(leaderboard_page(view).find("<a class=\"tab\" href=\"/?tab=memory\">Memory</a>"),
            std::string::npos);
}

TEST(ComparePage, MarksTheBestValueAndRatiosToTheFirst) {
  ResultView slow = compute_result("slow", 1000);
  ResultView fast = compute_result("fast", 2000);
  ResultView single_a = single_result("a");
  ResultView single_b = single_result("b");
  // The fixture's 10 ms time becomes 5 ms for b; time is the one row here where the lower value
  // wins.
  single_b.time_avg_sec = 0.005;  // faster run: lower time is better
  // Two compute results and two single results, so the overall row has two values and two missing
  // cells.
  const std::string html = compare_page({{slow, fast, single_a, single_b}, {}});
  const std::size_t overall = html.find("Overall score");
  ASSERT_NE(overall, std::string::npos);
  const std::string overall_row = html.substr(overall, html.find("</tr>", overall) - overall);
  EXPECT_NE(overall_row.find("<td class=\"num\">1,000</td>"), std::string::npos);
  EXPECT_NE(overall_row.find("<td class=\"num best\">2,000 <span class=\"mark\""),
            std::string::npos);
  // Ratios are taken against the first column: 2,000 / 1,000 gives ×2.00.
  EXPECT_NE(overall_row.find("×2.00"), std::string::npos);
  EXPECT_EQ(count(overall_row, "<td class=\"num missing\">"), 2u);
  const std::size_t time = html.find("Run time avg (ms)");
  ASSERT_NE(time, std::string::npos);
  const std::string time_row = html.substr(time, html.find("</tr>", time) - time);
  EXPECT_NE(time_row.find("<td class=\"num best\">5.000"), std::string::npos);
  EXPECT_NE(time_row.find("<td class=\"num\">10.000"), std::string::npos);

  // No results at all, with one id reported as not found.
  const std::string missing = compare_page({{}, {"gone"}});
  EXPECT_NE(missing.find("Not found: gone"), std::string::npos);
}

TEST(ResultPage, ShowsTheClientFiguresAndTheReference) {
  // With score 875 the expected text implies a reference of 1000, since (1000 − 875) / 1000 = 12.5
  // %.
  const std::string compute = result_page(compute_result("r1", 875));
  for (const char* expected :
       {">Single-Core</th>", ">2.500</td>", ">50.00</td>", ">400.00</td>", "8.00x",
        "Scalar FP64 (cross-arch)", "3000 - 4500 MHz (avg: 4200)",
        "12.5% slower than AMD Ryzen 5 5600", "1,280 KB",
        "href=\"/results/r1\">precision result r1</a>", "Median of r1 (3 results)"}) {
    EXPECT_NE(compute.find(expected), std::string::npos) << expected;
  }
  const std::string precision = result_page(precision_result("r2"));
  for (const char* expected :
       {">FP16 (emulated)</th>", ">0.5*</td>", ">1.000 ms</td>", "<tr class=\"best\"><th>FP32</th>",
        "300.00 (GOPS)", "* FP4 stores 2 values per byte (4 bits each)",
        "Note: FP4 is CPU emulation with significant conversion overhead"}) {
    EXPECT_NE(precision.find(expected), std::string::npos) << expected;
  }
  // Equal rates: only the first row is the fastest.
  EXPECT_EQ(count(precision, "<tr class=\"best\">"), 1u);
}

// A cache result shows its levels, not the grid and run times that the cache mode does not
// have; a client that sent only the first level gets that level and a note.
TEST(ResultPage, ShowsTheFourCacheLevelsAndTheirChart) {
  // A cache result with all four levels: a table row each with size, bandwidth, times and rate,
  // plus a bar chart.
  const std::string whole = result_page(cache_result("r3"));
  for (const char* expected :
       {"<tr><th>L1</th><td class=\"num\">36 KB</td><td class=\"num\">29.86</td>"
        "<td class=\"num\">1.234 µs</td><td class=\"num\">1.852 µs</td>"
        "<td class=\"num\">7.47</td></tr>",
        "<tr><th>L2*</th><td class=\"num\">1.5 MB</td><td class=\"num\">34.43</td>",
        "<tr><th>L3</th><td class=\"num\">24.0 MB</td><td class=\"num\">8.06</td>"
        "<td class=\"num\">3.123 ms</td>",
        "<tr><th>RAM</th><td class=\"num\">128 MB</td><td class=\"num\">21.50</td>",
        "* = Data size exceeds target cache level", "<title>Bandwidth per cache level</title>",
        ">RAM (128 MB)</text>", ">34.43 GB/s</text>"}) {
    EXPECT_NE(whole.find(expected), std::string::npos) << expected;
  }
  // One bar per level.
  EXPECT_EQ(count(whole, "<rect "), 4u);
  // Size, time and rate rows of a compute result do not apply to a cache run and must not appear.
  for (const char* absent : {"\"row\">Size</th>", "\"row\">Time avg</th>",
                             "\"row\">GFLOPS avg</th>", "\"row\">Precision</th>",
                             "sent the first level only"}) {
    EXPECT_EQ(whole.find(absent), std::string::npos) << absent;
  }

  // A result without level data keeps only the first level's figures in the top-level fields. The
  // page then shows an L1 time line and a note, and neither the table nor the chart.
  ResultView first_only = cache_result("r4");
  first_only.cache_levels.clear();
  first_only.time_min_sec = 0.0000012345;
  first_only.gflops_avg = 7.47;
  const std::string old = result_page(first_only);
  EXPECT_NE(old.find("<th scope=\"row\">L1 time min</th><td>1.234 µs</td>"), std::string::npos);
  EXPECT_NE(old.find("sent the first level only"), std::string::npos);
  EXPECT_EQ(old.find("\"row\">Size</th>"), std::string::npos);
  EXPECT_EQ(old.find("<svg"), std::string::npos);
}

// A model name is shown without the blanks around it and linked by the text it is stored
// under, so that its CPU page is found.
TEST(PageBuilders, ShowCpuModelsTrimmedAndLinkThemAsStored) {
  ResultView v = compute_result("x");
  v.row.cpu_vendor = "GenuineIntel";
  // The stored model has a tab, blanks and a newline around it. The link encodes all of them so
  // the CPU page is found by its stored text, while the shown text is trimmed.
  v.row.cpu_model = "\t Xeon 9 \n";
  const std::string page = result_page(v);
  EXPECT_NE(page.find("<a href=\"/cpus/GenuineIntel/%09%20Xeon%209%20%0A\">Xeon 9</a>"),
            std::string::npos);
  EXPECT_NE(page.find(">This result (Xeon 9)</text>"), std::string::npos);
  CpuModelView model;
  model.vendor = "GenuineIntel";
  model.model = "\t Xeon 9 \n";
  model.results = {v.row};
  EXPECT_NE(cpu_page(model).find("<h1>Xeon 9</h1>"), std::string::npos);
}

}  // namespace
}  // namespace vantorel
