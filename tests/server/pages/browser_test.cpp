// The pages in a real browser: headless Chromium loads them from a server on loopback and
// the test reads the document it built, its console and its screenshots.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "server/pages/page_fixtures.hpp"
#include "server/pages/page_routes.hpp"
#include "server/pages/pages.hpp"
#include "support/chromium.hpp"

namespace vantorel {
namespace {

using testing::BrowserOptions;
using testing::BrowserPage;

// Markup that would load an image and run script if inserted as HTML; it becomes the nickname of
// result r2 to check escaping on every page.
const std::string kHostile = "<img src=x onerror=alert(1)>";

// A fixed set of results: the pages' own view of them, no database.
class FixtureSource : public PageSource {
 public:
  // Five compute results r0 to r4 with falling scores, then one precision result. Even indexes
  // share the Ryzen model (r0, r2, r4), odd ones a model whose name contains a slash; session and
  // partner are cleared instead of holding the fixture text.
  FixtureSource() {
    const std::int64_t scores[] = {2400, 1800, 1500, 1200, 900};
    for (std::size_t i = 0; i < std::size(scores); ++i) {
      ResultView v = page_fixtures::compute_result("r" + std::to_string(i), scores[i]);
      v.row.nickname = i == 2 ? kHostile : "user" + std::to_string(i);
      v.row.cpu_vendor = "AuthenticAMD";
      v.row.cpu_model = i % 2 == 0 ? "AMD Ryzen 7 7700X 8-Core Processor" : "Example CPU / 2";
      v.row.os_version = "Linux 6.1.0-18-amd64";
      v.cpu_arch = "x86_64";
      v.client_version = "1.0.0";
      v.session_id.clear();
      v.partner_id.reset();
      results_.push_back(v);
    }
    results_.push_back(page_fixtures::precision_result("p0"));
  }

  // Only the tab of the query is used; rows keep insertion order, which is already descending by
  // score, and the vendor and model lists are fixed.
  LeaderboardView leaderboard(const LeaderboardQuery& query) override {
    LeaderboardView view;
    view.query = query;
    for (const ResultView& r : results_) {
      if (r.row.kind == (query.tab == LeaderboardTab::Precision ? "precision" : "compute")) {
        view.rows.push_back(r.row);
      }
    }
    view.total = static_cast<std::int64_t>(view.rows.size());
    view.vendors = {"AuthenticAMD", "GenuineIntel"};
    view.models = {{"AuthenticAMD", "AMD Ryzen 7 7700X 8-Core Processor", 3, 1500.0, 2400},
                   {"AuthenticAMD", "Example CPU / 2", 2, 1500.0, 1800}};
    return view;
  }

  // Linear search by id; an unknown id gives nullopt, which the pages answer with 404.
  std::optional<ResultView> result(const std::string& id) override {
    for (const ResultView& r : results_) {
      if (r.row.id == id) return r;
    }
    return std::nullopt;
  }

  // Vendor and model must match exactly; with no results the model counts as unknown, and the
  // median is fixed at 1500.
  std::optional<CpuModelView> cpu_model(const std::string& vendor,
                                        const std::string& model) override {
    CpuModelView view;
    view.vendor = vendor;
    view.model = model;
    for (const ResultView& r : results_) {
      if (r.row.cpu_vendor == vendor && r.row.cpu_model == model) view.results.push_back(r.row);
    }
    if (view.results.empty()) return std::nullopt;
    view.median_overall = 1500.0;
    return view;
  }

 private:
  std::vector<ResultView> results_;
};

// Element texts of one kind in document order: "<td class=\"num sorted\">1,234</td>" → "1,234".
std::vector<std::string> cells(const std::string& dom, const std::string& open_tag) {
  std::vector<std::string> out;
  for (std::size_t i = dom.find(open_tag); i != std::string::npos;
       i = dom.find(open_tag, i + 1)) {
    const std::size_t start = i + open_tag.size();
    out.push_back(dom.substr(start, dom.find('<', start) - start));
  }
  return out;
}

// Search resumes one past each hit, so overlapping hits count: "aa" occurs twice in "aaa".
std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t i = haystack.find(needle); i != std::string::npos;
       i = haystack.find(needle, i + 1)) {
    ++n;
  }
  return n;
}

// A fixed directory under the temp path, reused across runs, so each run overwrites the
// screenshots.
std::string screenshot_dir() {
  const auto dir = std::filesystem::temp_directory_path() / "vantorel-page-screenshots";
  std::filesystem::create_directories(dir);
  return dir.string();
}

class PagesInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = testing::find_chromium();
    // Skipping here starts no thread, so TearDown finds nothing to join.
    if (chromium_.empty()) GTEST_SKIP() << "chromium is not installed: browser tests skipped";
    add_page_routes(server_, source_);
    // httplib returns a negative port when binding fails.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The socket listens once bound: early connections wait in its backlog.
  }
  void TearDown() override {
    // The thread is joinable only if SetUp started it; stop comes first because listen_after_bind
    // blocks until the server is stopped.
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Loads every path in parallel: a browser start costs seconds of mostly waiting.
  std::vector<BrowserPage> load(const std::vector<std::pair<std::string, BrowserOptions>>& pages) {
    std::vector<std::future<BrowserPage>> loads;
    for (const auto& [path, options] : pages) {
      // Path and options are captured by copy, since each task may run after the loop has moved
      // on.
      loads.push_back(std::async(std::launch::async, [this, path, options] {
        return testing::load_in_browser(chromium_, url(path), options);
      }));
    }
    std::vector<BrowserPage> out;
    // Futures are read in submission order, so pages[i] answers the i-th path.
    for (auto& l : loads) out.push_back(l.get());
    return out;
  }

  FixtureSource source_;
  httplib::Server server_;
  std::thread thread_;
  std::string chromium_;
  int port_ = 0;
};

TEST_F(PagesInBrowser, RenderRowsChartsAndHostileTextsWithoutConsoleErrors) {
  const std::string shots = screenshot_dir();
  const auto shot = [&](const std::string& name, int width, bool dark) {
    BrowserOptions o;
    o.width = width;
    o.dark = dark;
    o.screenshot_path = shots + "/" + name + ".png";
    return o;
  };
  const std::vector<BrowserPage> pages = load({
      {"/", shot("leaderboard-1440", 1440, false)},
      {"/results/r0", shot("result-360-dark", 360, true)},
      {"/compare?ids=r1,r0,r2", shot("compare-1440-dark", 1440, true)},
      {"/cpus/AuthenticAMD/AMD%20Ryzen%207%207700X%208-Core%20Processor",
       shot("cpu-360", 360, false)},
  });
  for (const BrowserPage& page : pages) {
    ASSERT_TRUE(page.ok) << page.log;
    EXPECT_TRUE(page.console.empty()) << page.console.front();
  }
  const std::string& board = pages[0].dom;
  const std::string& result = pages[1].dom;
  const std::string& compare = pages[2].dom;
  const std::string& cpu = pages[3].dom;

  // Leaderboard rows in the order given, the hostile nickname as text and no element.
  EXPECT_EQ(cells(board, "<td class=\"num sorted\">"),
            (std::vector<std::string>{"2,400", "1,800", "1,500", "1,200", "900"}));
  EXPECT_NE(board.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_EQ(board.find("<img"), std::string::npos);

  // Result page: one bar each for the result, the reference and the model median.
  EXPECT_EQ(count(result, "<rect "), 3u);
  EXPECT_NE(result.find("<g class=\"bar reference\">"), std::string::npos);
  EXPECT_NE(result.find("140.0% faster than AMD Ryzen 5 5600"), std::string::npos);

  // Compare page: three columns, ratios to the first (1800), the best (2400) marked.
  EXPECT_EQ(count(compare, "<th scope=\"col\">"), 3u);
  EXPECT_NE(compare.find("<td class=\"num best\">2,400 "), std::string::npos);
  // The ratio of r0 to the first column r1 is 2400 / 1800 ≈ 1.33.
  EXPECT_NE(compare.find("×1.33"), std::string::npos);
  EXPECT_EQ(compare.find("<img"), std::string::npos);
  EXPECT_NE(compare.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);

  // CPU page: the three results of the model and a histogram bar per filled bin.
  EXPECT_EQ(count(cpu, "type=\"checkbox\""), 3u);
  // At least three bins because the three scores 2400, 1500 and 900 are far apart; bins may also
  // be empty.
  EXPECT_GE(count(cpu, "<g class=\"bin\">"), 3u);
  EXPECT_EQ(cpu.find("<img"), std::string::npos);

  for (const char* name : {"leaderboard-1440", "result-360-dark", "compare-1440-dark", "cpu-360"}) {
    // file_size throws if a screenshot is missing, which also fails the test.
    EXPECT_TRUE(std::filesystem::file_size(shots + "/" + name + ".png") > 0) << name;
  }
}

// Runs only with Chromium present, since SetUp skips otherwise, though it uses a plain HTTP
// client.
TEST_F(PagesInBrowser, HeadersAndRefusals) {
  httplib::Client client("127.0.0.1", port_);
  const auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
  // rfind at position 0 checks that the policy starts with default-src 'none'.
  EXPECT_EQ(page->get_header_value("Content-Security-Policy").rfind("default-src 'none'", 0), 0u);
  const auto css = client.Get("/style.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status, 200);
  EXPECT_EQ(css->get_header_value("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(css->body, page_stylesheet());
  struct Case {
    std::string path;
    int status;
  };
  // The %2F is decoded into the slash of the odd model name, which therefore resolves to 200.
  // Error pages are HTML too, and none may contain an img element, not even the escaped one in the
  // path.
  const Case cases[] = {
      {"/results/nope", 404},
      {"/results/%3Cimg%20src%3Dx%3E", 404},
      {"/cpus/AuthenticAMD/Example%20CPU%20%2F%202", 200},
      {"/cpus/Nobody/Nothing", 404},
      {"/compare?ids=1,2,3,4,5,6,7", 400},
      {"/compare", 400},
      {"/compare?ids=gone", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto res = client.Get(c.path.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(res->body.find("<img"), std::string::npos);
  }
}

}  // namespace
}  // namespace vantorel
