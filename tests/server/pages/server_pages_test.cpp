// The real vantorel-server on a SQLite database seeded through POST /api/submit with the
// client's own payloads, its pages loaded in headless Chromium.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/pages/html.hpp"
#include "server/pages/pages.hpp"
#include "server/pages/seed_payloads.hpp"
#include "support/chromium.hpp"
#include "support/server_process.hpp"

namespace vantorel {
namespace {

using testing::BrowserOptions;
using testing::BrowserPage;

const std::string kHostile = "<img src=x onerror=alert(1)>";
constexpr std::size_t kComputeResults = 300;
constexpr std::size_t kHostileAt = 10;  // a full-suite run: it has a precision partner

struct Seeded {
  std::string id;
  std::string kind;
  nlohmann::json document;
};

std::vector<std::string> cells(const std::string& dom, const std::string& open_tag) {
  std::vector<std::string> out;
  for (std::size_t i = dom.find(open_tag); i != std::string::npos;
       i = dom.find(open_tag, i + 1)) {
    const std::size_t start = i + open_tag.size();
    out.push_back(dom.substr(start, dom.find('<', start) - start));
  }
  return out;
}

std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t i = haystack.find(needle); i != std::string::npos;
       i = haystack.find(needle, i + 1)) {
    ++n;
  }
  return n;
}

std::vector<std::int64_t> parse_grouped(const std::vector<std::string>& texts) {
  std::vector<std::int64_t> values;
  for (std::string t : texts) {
    t.erase(std::remove(t.begin(), t.end(), ','), t.end());
    values.push_back(std::stoll(t));
  }
  return values;
}

class ServerPagesInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = testing::find_chromium();
    if (chromium_.empty()) GTEST_SKIP() << "chromium is not installed: browser tests skipped";
    char folder[] = "/tmp/vantorel-pages-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    server_ = std::make_unique<testing::ServerProcess>(
        VANTOREL_SERVER_BINARY,
        std::vector<std::string>{"--database=sqlite:" + folder_ + "/results.db",
                                 "--rate-limit=0"});
    ASSERT_TRUE(server_->running()) << server_->log();
  }
  void TearDown() override {
    if (server_) EXPECT_TRUE(server_->stop()) << server_->log();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  std::vector<Seeded> seed() {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_keep_alive(true);
    std::vector<Seeded> seeded;
    for (const auto& d : seed::seed_documents(kComputeResults, kHostileAt, kHostile)) {
      const auto res = client.Post("/api/submit", d.body, "application/json");
      EXPECT_TRUE(res && res->status == 201) << (res ? res->body : "no answer");
      if (!res || res->status != 201) break;
      seeded.push_back({nlohmann::json::parse(res->body).at("id").get<std::string>(), d.kind,
                        nlohmann::json::parse(d.body)});
    }
    return seeded;
  }

  std::vector<BrowserPage> load(const std::vector<std::pair<std::string, BrowserOptions>>& pages) {
    std::vector<std::future<BrowserPage>> loads;
    for (const auto& [path, options] : pages) {
      loads.push_back(std::async(std::launch::async, [this, path, options] {
        return testing::load_in_browser(chromium_, server_->url(path), options);
      }));
    }
    std::vector<BrowserPage> out;
    for (auto& l : loads) out.push_back(l.get());
    return out;
  }

  std::string chromium_;
  std::string folder_;
  std::unique_ptr<testing::ServerProcess> server_;
};

TEST_F(ServerPagesInBrowser, SeededServerServesEveryPage) {
  const std::vector<Seeded> seeded = seed();
  ASSERT_EQ(seeded.size(), kComputeResults + kComputeResults / 10);

  std::vector<const Seeded*> compute, precision;
  for (const Seeded& s : seeded) (s.kind == "compute" ? compute : precision).push_back(&s);
  const auto score = [](const Seeded* s, const char* name) {
    return s->document.at("results").at(name).get<std::int64_t>();
  };
  std::vector<std::int64_t> overall, single;
  for (const Seeded* s : compute) {
    overall.push_back(score(s, "overall_score"));
    single.push_back(score(s, "st_score"));
  }
  std::sort(overall.rbegin(), overall.rend());
  std::sort(single.begin(), single.end());
  overall.resize(50);
  single.resize(50);

  const Seeded& hostile = *compute[kHostileAt];
  ASSERT_EQ(hostile.document.at("nickname"), kHostile);
  const std::string model = hostile.document.at("cpu").at("model");
  const std::string vendor = hostile.document.at("cpu").at("vendor");
  std::string partner;
  for (const Seeded* p : precision) {
    if (p->document.at("session_id") == hostile.document.at("session_id")) partner = p->id;
  }
  ASSERT_FALSE(partner.empty());

  const std::string shots =
      (std::filesystem::temp_directory_path() / "vantorel-page-screenshots").string();
  std::filesystem::create_directories(shots);
  const auto shot = [&](const std::string& name, int width, bool dark) {
    BrowserOptions o;
    o.width = width;
    o.dark = dark;
    o.screenshot_path = shots + "/server-" + name + ".png";
    return o;
  };
  const std::vector<std::pair<std::string, BrowserOptions>> requests = {
      {"/", shot("leaderboard-1440", 1440, false)},
      {"/?tab=single&order=asc", shot("leaderboard-360-dark", 360, true)},
      {"/?nickname=" + url_encode(kHostile), shot("hostile-1440", 1440, false)},
      {"/results/" + hostile.id, shot("result-360", 360, false)},
      {"/results/" + partner, shot("precision-result-1440-dark", 1440, true)},
      {"/compare?ids=" + compute[0]->id + "," + compute[1]->id + "," + hostile.id,
       shot("compare-360", 360, false)},
      {cpu_url(vendor, model), shot("cpu-1440-dark", 1440, true)},
      {"/?tab=precision", shot("precision-tab-1440", 1440, false)},
  };
  const std::vector<BrowserPage> pages = load(requests);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(requests[i].first);
    ASSERT_TRUE(pages[i].ok) << pages[i].log;
    EXPECT_TRUE(pages[i].console.empty()) << pages[i].console.front();
    EXPECT_EQ(pages[i].dom.find("<img"), std::string::npos);
    EXPECT_GT(std::filesystem::file_size(requests[i].second.screenshot_path), 0u);
  }

  // Leaderboard: the 50 best overall scores, best first; single-thread ascending on request.
  EXPECT_EQ(parse_grouped(cells(pages[0].dom, "<td class=\"num sorted\">")), overall);
  EXPECT_NE(pages[0].dom.find("Page 1 of 6"), std::string::npos);
  EXPECT_EQ(parse_grouped(cells(pages[1].dom, "<td class=\"num sorted\">")), single);
  EXPECT_EQ(count(pages[0].dom, "<tr><td class=\"num\">"), seed::seed_models().size())
      << "one ranked row per CPU model";

  // The hostile nickname is text in the list, the result page, the comparison.
  const std::string escaped = "&lt;img src=x onerror=alert(1)&gt;";
  EXPECT_EQ(count(pages[2].dom, "type=\"checkbox\" name=\"ids\""), 1u);
  EXPECT_NE(pages[2].dom.find(escaped), std::string::npos);
  EXPECT_NE(pages[3].dom.find(escaped), std::string::npos);
  EXPECT_NE(pages[5].dom.find(escaped), std::string::npos);

  // Result page: bars for the result, the reference and the model median; the partner.
  EXPECT_EQ(count(pages[3].dom, "<rect "), 3u);
  EXPECT_NE(pages[3].dom.find("<g class=\"bar median\">"), std::string::npos);
  EXPECT_NE(pages[3].dom.find("href=\"/results/" + partner + "\""), std::string::npos);
  EXPECT_NE(pages[4].dom.find(">FP16 (emulated)</th>"), std::string::npos);
  EXPECT_EQ(count(pages[4].dom, "<tr class=\"best\">"), 1u);
  EXPECT_NE(pages[4].dom.find("href=\"/results/" + hostile.id + "\""), std::string::npos);

  // Comparison: three columns, ratios to the first.
  EXPECT_EQ(count(pages[5].dom, "<th scope=\"col\">"), 3u);
  EXPECT_NE(pages[5].dom.find("<span class=\"ratio\">×"), std::string::npos);

  // CPU page: every result of the model in the histogram.
  std::int64_t of_model = 0;
  for (const Seeded* s : compute) of_model += s->document.at("cpu").at("model") == model;
  EXPECT_EQ(count(pages[6].dom, "type=\"checkbox\" name=\"ids\""),
            static_cast<std::size_t>(of_model));
  std::int64_t binned = 0;
  for (const std::string& c : cells(pages[6].dom, "<text class=\"count\" ")) {
    binned += std::stoll(c.substr(c.find('>') + 1));
  }
  EXPECT_EQ(binned, of_model);

  // Precision tab: every precision comparison, FP64 rate best first.
  EXPECT_EQ(count(pages[7].dom, "type=\"checkbox\" name=\"ids\""), precision.size());
}

}  // namespace
}  // namespace vantorel
