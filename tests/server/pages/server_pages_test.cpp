// The real vantorel-server on a SQLite database seeded through POST /api/submit with the
// client's own payloads: its pages over HTTP, then in headless Chromium.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/pages/html.hpp"
#include "server/pages/pages.hpp"
#include "server/pages/seed_payloads.hpp"
#include "server/server_fixtures.hpp"
#include "support/chromium.hpp"
#include "support/run_program.hpp"

namespace vantorel {
namespace {

using testing::BrowserOptions;
using testing::BrowserPage;

// The text exactly as the pages must show it once escaped: only '<' and '>' change.
const std::string kHostile = "<img src=x onerror=alert(1)>";
const std::string kEscaped = "&lt;img src=x onerror=alert(1)&gt;";
// With the extra all-hostile result there are 301 compute results, which at 50 a page is 7 pages.
constexpr std::size_t kComputeResults = 300;
// Index 10 is a multiple of ten, so seed_documents gives it a session and a precision document of
// the same session.
constexpr std::size_t kHostileAt = 10;  // a full-suite run: it has a precision partner

// One seeded submission: the id the server returned, its kind, and the document as it was sent.
struct Seeded {
  std::string id;
  std::string kind;
  nlohmann::json document;
};

// Texts of the elements that start with `open_tag`, in document order.
std::vector<std::string> cells(const std::string& html, const std::string& open_tag) {
  std::vector<std::string> out;
  for (std::size_t i = html.find(open_tag); i != std::string::npos;
       i = html.find(open_tag, i + 1)) {
    const std::size_t start = i + open_tag.size();
    out.push_back(html.substr(start, html.find('<', start) - start));
  }
  return out;
}

// Counts occurrences that may overlap, since the search restarts one past the previous match.
std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t i = haystack.find(needle); i != std::string::npos;
       i = haystack.find(needle, i + 1)) {
    ++n;
  }
  return n;
}

// Turns grouped integers as the pages print them, such as "1,234", into numbers by dropping the
// commas.
std::vector<std::int64_t> parse_grouped(const std::vector<std::string>& texts) {
  std::vector<std::int64_t> values;
  for (std::string t : texts) {
    t.erase(std::remove(t.begin(), t.end(), ','), t.end());
    values.push_back(std::stoll(t));
  }
  return values;
}

// A server on a fresh database in a temporary folder, seeded with kComputeResults compute
// results over the seed models (every tenth with its precision partner) and one result whose
// every text is hostile.
class SeededServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // On tmpfs where there is one: these tests are about pages, and a commit there costs no
    // disk flush.
    std::string folder_template = access("/dev/shm", W_OK) == 0 ? "/dev/shm/vantorel-pages-XXXXXX"
                                                                : "/tmp/vantorel-pages-XXXXXX";
    // mkdtemp replaces the Xs in place and returns null on failure, so the string itself then
    // holds the created folder's name.
    ASSERT_NE(mkdtemp(folder_template.data()), nullptr);
    folder_ = folder_template;
    server_ = std::make_unique<testing::ServerProcess>(
        std::vector<std::string>{"--database=sqlite:" + folder_ + "/results.db", "--rate-limit=0"},
        folder_ + "/server.log");
    // A positive port means the server process came up and is listening.
    ASSERT_GT(server_->port(), 0);
    seed();
  }
  void TearDown() override {
    if (server_) {
      // A non-zero exit from the server fails the test and prints its log.
      EXPECT_EQ(server_->stop(), 0) << server_log();
    }
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  void seed() {
    httplib::Client client("127.0.0.1", server_->port());
    // Keep-alive lets the few hundred seeding posts share one connection.
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    std::vector<seed::SeedDocument> documents =
        seed::seed_documents(kComputeResults, kHostileAt, kHostile);
    // A model whose vendor and model name are both markup, submitted with the hostile text as
    // nickname and OS version too. Serial 999'999 keeps its times apart from the seed documents.
    const seed::SeedModel hostile_model{kHostile.c_str(), "\"><script>alert(1)</script>", 4, 8,
                                        5.0};
    documents.push_back(
        {seed::compute_payload(hostile_model, 1.0, 999'999, kHostile, "", kHostile), "compute"});
    for (const auto& d : documents) {
      const auto res = client.Post("/api/submit", d.body, "application/json");
      // Every seeding post must be stored; any other answer stops the setup.
      ASSERT_TRUE(res && res->status == 201) << (res ? res->body : "no answer");
      // A deque keeps earlier elements where they are when pushing at the back, so the pointers
      // kept in compute_ and precision_ stay valid.
      seeded_.push_back({nlohmann::json::parse(res->body).at("id").get<std::string>(), d.kind,
                         nlohmann::json::parse(d.body)});
      (d.kind == "compute" ? compute_ : precision_).push_back(&seeded_.back());
    }
    // The hostile-all result is posted last. Taking it off compute_ leaves compute_[i] as seed
    // result i, because only compute documents go into that list.
    hostile_all_ = compute_.back();
    compute_.pop_back();
  }

  std::string server_log() const {
    std::ifstream in(folder_ + "/server.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // On no answer the failure is recorded and an empty body is returned, so checks on the body fail
  // instead of crashing.
  std::string get(const std::string& path, int expected_status = 200) {
    httplib::Client client("127.0.0.1", server_->port());
    const auto res = client.Get(path.c_str());
    if (!res) {
      ADD_FAILURE() << path << ": no answer";
      return {};
    }
    EXPECT_EQ(res->status, expected_status) << path;
    return res->body;
  }

  // Reads the score the client put in the submitted document, which the server pages are expected
  // to show.
  std::int64_t score(const Seeded* s, const char* name) const {
    return s->document.at("results").at(name).get<std::int64_t>();
  }
  const Seeded& hostile() const { return *compute_[kHostileAt]; }
  // Finds the precision document sent with the same session id and returns its id, or an empty
  // string when none matches.
  std::string partner_of(const Seeded& s) const {
    for (const Seeded* p : precision_) {
      if (p->document.at("session_id") == s.document.at("session_id")) return p->id;
    }
    return {};
  }

  std::string folder_;
  std::unique_ptr<testing::ServerProcess> server_;
  std::deque<Seeded> seeded_;  // stable addresses for the two lists below
  std::vector<const Seeded*> compute_, precision_;
  const Seeded* hostile_all_ = nullptr;
};

using ServerPages = SeededServer;

TEST_F(ServerPages, HeadersAndRefusals) {
  httplib::Client client("127.0.0.1", server_->port());
  const auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // Pages and refusals alike must come with the HTML type, nosniff and the policy prefix.
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(page->get_header_value("Content-Security-Policy")
                .rfind("default-src 'none'; style-src 'self'; img-src 'self' data:", 0),
            0u);
  const auto css = client.Get("/style.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status, 200);
  EXPECT_EQ(css->get_header_value("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(css->body, page_stylesheet());
  struct Case {
    std::string path;
    int status;
  };
  // Unknown ids and CPUs give 404, while malformed or over-long compare lists give 400. The
  // hostile vendor and model pages must resolve. Out-of-range or bogus leaderboard parameters fall
  // back to defaults and still give 200.
  const Case cases[] = {
      {"/results/" + hostile().id, 200},
      {"/results/0123456789abcdef01234567", 404},
      {"/results/%3Cimg%20src%3Dx%3E", 404},
      {cpu_url(hostile().document.at("cpu").at("vendor").get<std::string>(),
               hostile().document.at("cpu").at("model").get<std::string>()),
       200},
      {cpu_url(kHostile, "\"><script>alert(1)</script>"), 200},  // a model with a slash
      {"/cpus/Nobody/Nothing", 404},
      {"/compare?ids=1,2,3,4,5,6,7", 400},
      {"/compare", 400},
      {"/compare?ids=0123456789abcdef01234567", 404},
      {"/?page=999&sort=bogus&min_cores=x", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto res = client.Get(c.path.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(res->get_header_value("Content-Security-Policy"), "");
    // No answer, error pages included, may contain an unescaped img or script tag.
    EXPECT_EQ(res->body.find("<img"), std::string::npos);
    EXPECT_EQ(res->body.find("<script"), std::string::npos);
  }
}

TEST_F(ServerPages, FiltersPagesPartnersAndHistograms) {
  // Filters: the exact nickname, a vendor with a core minimum, a CPU text.
  const std::string by_nickname = get("/?nickname=" + url_encode(kHostile));
  // Result 10 and the hostile-all result both carry the hostile nickname.
  EXPECT_EQ(count(by_nickname, "type=\"checkbox\" name=\"ids\""), 2u);  // and the hostile-all
  EXPECT_NE(by_nickname.find(kEscaped), std::string::npos);
  std::size_t many_cores = 0, ryzen = 0;
  for (const Seeded* s : compute_) {
    const auto& cpu = s->document.at("cpu");
    // The comparisons give bools, which add as 0 or 1.
    many_cores += cpu.at("vendor") == "GenuineIntel" && cpu.at("physical_cores") >= 24;
    ryzen += cpu.at("model").get<std::string>().find("Ryzen") != std::string::npos;
  }
  EXPECT_NE(get("/?vendor=GenuineIntel&min_cores=24").find(page_integer(many_cores) + " results"),
            std::string::npos);
  // The CPU filter must ignore case, since "rYzEn" has to find the Ryzen models.
  EXPECT_NE(get("/?cpu=rYzEn").find(page_integer(ryzen) + " results"), std::string::npos);

  // Page 2 continues the ranks; the precision tab lists every precision comparison.
  const std::string second = get("/?page=2");
  EXPECT_NE(second.find("<td class=\"num rank\">51</td>"), std::string::npos);
  EXPECT_NE(second.find("Page 2 of 7"), std::string::npos);  // 301 compute results
  const std::string precision_tab = get("/?tab=precision&sort=gflops_int8");
  // One row per precision document: indices 0, 10, …, 290 give 30.
  EXPECT_EQ(count(precision_tab, "type=\"checkbox\" name=\"ids\""), precision_.size());
  // Every precision column is filled: the client's "float" is the FP32 column.
  EXPECT_EQ(count(precision_tab, "<td class=\"num opt\">–</td>"), 0u);
  EXPECT_NE(precision_tab.find("aria-sort=\"descending\"><a href=\"/?tab=precision&amp;"
                               "sort=gflops_int8&amp;order=asc\">INT8 GOPS ▼</a>"),
            std::string::npos);

  // The precision partner shows the client's table and links back.
  const std::string partner = get("/results/" + partner_of(hostile()));
  EXPECT_NE(partner.find(">FP16 (emulated)</th>"), std::string::npos);
  EXPECT_NE(partner.find(">0.5*</td>"), std::string::npos);
  EXPECT_EQ(count(partner, "<tr class=\"best\">"), 1u);
  EXPECT_NE(partner.find("href=\"/results/" + hostile().id + "\""), std::string::npos);

  // The CPU page bins every result of the model.
  const std::string vendor = hostile().document.at("cpu").at("vendor");
  const std::string model = hostile().document.at("cpu").at("model");
  std::int64_t of_model = 0;
  // The hostile-all result has a model of its own and is not in compute_, so only seed results of
  // this model are counted.
  for (const Seeded* s : compute_) of_model += s->document.at("cpu").at("model") == model;
  const std::string cpu = get(cpu_url(vendor, model));
  EXPECT_EQ(count(cpu, "type=\"checkbox\" name=\"ids\""), static_cast<std::size_t>(of_model));
  std::int64_t binned = 0;
  // The count tag is matched without its closing '>', so the text starts with the remaining
  // attributes and the number follows the first '>'.
  for (const std::string& c : cells(cpu, "<text class=\"count\" ")) {
    binned += std::stoll(c.substr(c.find('>') + 1));
  }
  // The histogram bins together must account for every result of the model.
  EXPECT_EQ(binned, of_model);
}

// A server of its own, with an admin token, seeded by each test.
class ModeratedServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string token_file = dir_.path() + "/token";
    // The token is written before the server starts, and its mode is set to 0600.
    std::ofstream(token_file) << kToken << "\n";
    ASSERT_EQ(chmod(token_file.c_str(), 0600), 0);
    server_ = std::make_unique<testing::ServerProcess>(
        std::vector<std::string>{"--database=sqlite:" + dir_.path() + "/results.db",
                                 "--rate-limit=0", "--admin-token-file=" + token_file},
        dir_.path() + "/server.log");
    ASSERT_GT(server_->port(), 0);
  }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->stop(), 0);
    }
  }

  // The answer to a submission, which must be stored.
  nlohmann::json submit(const std::string& document) {
    const testing::HttpAnswer answer =
        testing::http_post(server_->base_url(), "/api/submit", document);
    EXPECT_EQ(answer.status, 201) << answer.body;
    // Parsing with exceptions off gives a discarded value on a body that is not JSON, instead of
    // throwing.
    return nlohmann::json::parse(answer.body, nullptr, false);
  }
  testing::HttpAnswer get(const std::string& path) {
    return testing::http_get(server_->base_url(), path);
  }

  // Sent as the admin token by the release request.
  static constexpr const char* kToken = "pages-admin-token";
  testing::TempDir dir_;
  std::unique_ptr<testing::ServerProcess> server_;
};

using CpuPages = ModeratedServer;

TEST_F(CpuPages, EveryVendorTextLinksToAWorkingPage) {
  const std::string vendors[] = {"Vendor/With/Slashes", "-", "..", "100%", "a b?c#d", "%2F"};
  std::size_t serial = 0;
  for (const std::string& vendor : vendors) {
    SCOPED_TRACE(vendor);
    const std::string model = "Model " + std::to_string(serial);
    const seed::SeedModel m{vendor.c_str(), model.c_str(), 4, 8, 5.0};
    // A new serial for each submission keeps every payload distinct.
    submit(seed::compute_payload(m, 1.0, serial++, "someone", ""));
    // The leaderboard's link to the model's page, and that page.
    const std::string link = cpu_url(vendor, model);
    // The href is compared escaped, because characters such as '&' appear as entities inside the
    // attribute.
    EXPECT_NE(get("/").body.find("href=\"" + html_escape(link) + "\""), std::string::npos) << link;
    const testing::HttpAnswer page = get(link);
    EXPECT_EQ(page.status, 200) << link;
    EXPECT_NE(page.body.find(html_escape(model)), std::string::npos) << link;
  }
}

using HeldResultPages = ModeratedServer;

TEST_F(HeldResultPages, NoPageShowsAHeldResultUntilItIsReleased) {
  const seed::SeedModel& m = seed::seed_models()[2];  // 5.2 GFLOPS a core, 64 cores
  for (std::size_t i = 0; i < 5; ++i) submit(seed::compute_payload(m, 1.0, i, "usual", ""));
  // Three and a half times the rate of the five earlier results of the same model; the server must
  // answer this one with held set.
  const nlohmann::json held = submit(seed::compute_payload(m, 3.5, 99, "lucky", ""));
  ASSERT_EQ(held.value("held", false), true) << held.dump();
  const std::string id = held.at("id");
  const std::string model_page = cpu_url(m.vendor, m.model);

  // While held, the result is absent from its own page, from comparisons, from the leaderboard and
  // from the model's page.
  EXPECT_EQ(get("/results/" + id).status, 404);
  EXPECT_EQ(get("/compare?ids=" + id).status, 404);
  EXPECT_EQ(get("/").body.find("lucky"), std::string::npos);
  EXPECT_EQ(get(model_page).body.find("lucky"), std::string::npos);

  // Releasing with the admin token makes it appear on all of them.
  EXPECT_EQ(testing::http_post_empty(server_->base_url(), "/api/results/" + id + "/release", kToken)
                .status,
            200);
  EXPECT_EQ(get("/results/" + id).status, 200);
  EXPECT_NE(get("/").body.find("lucky"), std::string::npos);
  EXPECT_NE(get(model_page).body.find("lucky"), std::string::npos);
}

// A compute payload of `m` measured beside other work that took `others` percent of the
// single-core test's processor.
std::string compute_payload_with_others(const seed::SeedModel& m, std::size_t serial,
                                        const std::string& nickname, double others) {
  std::string payload = seed::compute_payload(m, 1.0, serial, nickname, "");
  // Drops the document's final '}' so the conditions object can be appended before a new closing
  // brace. This assumes the payload ends with that brace.
  payload.pop_back();
  return payload +
         ",\"conditions\":{\"disturbed\":false,\"phases\":[{\"phase\":\"Single-Core\","
         "\"processors\":1,\"others_percent\":" +
         std::to_string(others) + ",\"steal_percent\":0.0}]}}";
}

using DisturbedResultPages = ModeratedServer;

TEST_F(DisturbedResultPages, LeaderboardHidesThemUntilAskedAndTheApiGivesTheFigures) {
  const seed::SeedModel& m = seed::seed_models()[1];
  // Other work at 1 % leaves the result on the default board, while 48 % makes the result
  // disturbed and hides it.
  submit(compute_payload_with_others(m, 1, "quiet-box", 1.0));
  const std::string busy_id = submit(compute_payload_with_others(m, 2, "busy-box", 48.0)).at("id");

  const std::string board = get("/").body;
  EXPECT_NE(board.find("quiet-box"), std::string::npos);
  EXPECT_EQ(board.find("busy-box"), std::string::npos);
  // The clean filter is on by default, so its box is rendered ticked.
  EXPECT_NE(board.find("name=\"clean\" value=\"1\" checked"), std::string::npos);
  // The form's unticked box sends clean=0 alone.
  const std::string all = get("/?cpu=&clean=0").body;
  EXPECT_NE(all.find("busy-box"), std::string::npos);
  EXPECT_NE(all.find("quiet-box"), std::string::npos);
  EXPECT_EQ(all.find("name=\"clean\" value=\"1\" checked"), std::string::npos);
  // When both values arrive, the filter stays on.
  EXPECT_NE(get("/?clean=0&clean=1").body.find("name=\"clean\" value=\"1\" checked"),
            std::string::npos);

  const nlohmann::json record = nlohmann::json::parse(get("/api/results/" + busy_id).body);
  EXPECT_EQ(record["disturbed"], true);
  EXPECT_EQ(record["conditions"]["phases"][0]["others_percent"], 48.0);
  const nlohmann::json clean_list = nlohmann::json::parse(get("/api/results?clean=1").body);
  EXPECT_EQ(clean_list.dump().find("busy-box"), std::string::npos);
  EXPECT_NE(get("/api/results").body.find("busy-box"), std::string::npos);
  // The API accepts only 0 or 1 for clean.
  EXPECT_EQ(get("/api/results?clean=2").status, 400);
}

class DisturbedResultsInBrowser : public ModeratedServer {
 protected:
  void SetUp() override {
    chromium_ = testing::find_chromium();
    // Skipping before the base setup means no server is started; TearDown checks for a null
    // server.
    if (chromium_.empty()) GTEST_SKIP() << "chromium is not installed: browser tests skipped";
    ModeratedServer::SetUp();
  }
  std::string chromium_;
};

TEST_F(DisturbedResultsInBrowser, BadgeExplainsItselfOnResultPageAndLeaderboard) {
  const seed::SeedModel& m = seed::seed_models()[3];
  const std::string id = submit(compute_payload_with_others(m, 3, "busy-box", 48.0)).at("id");
  const std::string title =
      "title=\"Measured while disturbed. Single-Core: other work 48%\">disturbed</span>";
  for (const std::string& path : {"/results/" + id, std::string("/?clean=0")}) {
    SCOPED_TRACE(path);
    const BrowserPage page = testing::load_in_browser(chromium_, server_->base_url() + path);
    ASSERT_TRUE(page.ok) << page.log;
    // The streamed message is evaluated only when the expectation fails, and front() is therefore
    // called only on a non-empty console.
    EXPECT_TRUE(page.console.empty()) << page.console.front();
    EXPECT_NE(page.dom.find("<span class=\"badge disturbed\" " + title), std::string::npos)
        << page.dom;
  }
}

class ServerPagesInBrowser : public SeededServer {
 protected:
  void SetUp() override {
    chromium_ = testing::find_chromium();
    if (chromium_.empty()) GTEST_SKIP() << "chromium is not installed: browser tests skipped";
    SeededServer::SetUp();
  }

  // Loads every page in parallel: a browser start costs seconds, mostly waiting.
  std::vector<BrowserPage> load(const std::vector<std::pair<std::string, BrowserOptions>>& pages) {
    std::vector<std::future<BrowserPage>> loads;
    for (const auto& [path, options] : pages) {
      loads.push_back(std::async(std::launch::async, [this, path, options] {
        return testing::load_in_browser(chromium_, server_->base_url() + path, options);
      }));
    }
    std::vector<BrowserPage> out;
    for (auto& l : loads) out.push_back(l.get());
    return out;
  }

  std::string chromium_;
};

TEST_F(ServerPagesInBrowser, RendersRowsChartsAndHostileTextsWithoutConsoleErrors) {
  // The expected columns come from the submitted documents, hostile-all included: overall scores
  // best first, single-thread scores lowest first, 50 each for the first page.
  std::vector<std::int64_t> overall, single;
  for (const Seeded* s : compute_) {
    overall.push_back(score(s, "overall_score"));
    single.push_back(score(s, "st_score"));
  }
  overall.push_back(score(hostile_all_, "overall_score"));
  single.push_back(score(hostile_all_, "st_score"));
  // Sorting through reverse iterators leaves the vector in descending order.
  std::sort(overall.rbegin(), overall.rend());
  std::sort(single.begin(), single.end());
  overall.resize(50);
  single.resize(50);

  // Screenshots stay for a look after the run.
  const std::string shots =
      (std::filesystem::temp_directory_path() / "vantorel-page-screenshots").string();
  std::filesystem::create_directories(shots);
  // Options for one page load with a viewport width, a colour scheme and a screenshot file named
  // after the view.
  const auto shot = [&](const std::string& name, int width, bool dark) {
    BrowserOptions o;
    o.width = width;
    o.dark = dark;
    o.screenshot_path = shots + "/" + name + ".png";
    return o;
  };
  const std::string model = hostile().document.at("cpu").at("model");
  const std::string vendor = hostile().document.at("cpu").at("vendor");
  const std::vector<std::pair<std::string, BrowserOptions>> requests = {
      {"/", shot("leaderboard-1440", 1440, false)},
      {"/?tab=single&order=asc", shot("leaderboard-360-dark", 360, true)},
      {"/results/" + hostile().id, shot("result-360", 360, false)},
      {"/compare?ids=" + compute_[0]->id + "," + hostile().id + "," + hostile_all_->id,
       shot("compare-1440-dark", 1440, true)},
      {cpu_url(vendor, model), shot("cpu-1440", 1440, false)},
  };
  const std::vector<BrowserPage> pages = load(requests);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(requests[i].first);
    ASSERT_TRUE(pages[i].ok) << pages[i].log;
    EXPECT_TRUE(pages[i].console.empty()) << pages[i].console.front();
    EXPECT_EQ(pages[i].dom.find("<img"), std::string::npos);
    EXPECT_EQ(pages[i].dom.find("<script"), std::string::npos);
    // Each load must have written a non-empty screenshot.
    EXPECT_GT(std::filesystem::file_size(requests[i].second.screenshot_path), 0u);
  }
  const std::string& board = pages[0].dom;
  const std::string& ascending = pages[1].dom;
  const std::string& result = pages[2].dom;
  const std::string& compare = pages[3].dom;
  const std::string& cpu = pages[4].dom;

  // Leaderboard: the 50 best overall scores, best first; single-thread ascending on request;
  // one ranked row per CPU model.
  EXPECT_EQ(parse_grouped(cells(board, "<td class=\"num sorted\">")), overall);
  EXPECT_EQ(parse_grouped(cells(ascending, "<td class=\"num sorted\">")), single);
  // One ranked row per CPU model: the six seed models plus the hostile-all model.
  EXPECT_EQ(count(board, "<tr><td class=\"num\">"), seed::seed_models().size() + 1);

  // Result page: bars for the result, the reference and the model median; the partner; the
  // hostile nickname as text.
  EXPECT_EQ(count(result, "<rect "), 3u);
  EXPECT_NE(result.find("<g class=\"bar median\">"), std::string::npos);
  EXPECT_NE(result.find("href=\"/results/" + partner_of(hostile()) + "\""), std::string::npos);
  EXPECT_NE(result.find(kEscaped), std::string::npos);

  // Comparison: three columns, ratios to the first, hostile nickname, model and OS as text.
  EXPECT_EQ(count(compare, "<th scope=\"col\">"), 3u);
  EXPECT_NE(compare.find("<span class=\"ratio\">×"), std::string::npos);
  // The hostile nickname appears in at least three places across the compared columns.
  EXPECT_GE(count(compare, kEscaped), 3u);
  // The hostile model name appears escaped, with its leading quote kept as text.
  EXPECT_NE(compare.find("\"&gt;&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);

  // CPU page: a histogram with the median marked.
  EXPECT_GE(count(cpu, "<g class=\"bin\">"), 1u);
  EXPECT_NE(cpu.find("class=\"marker\""), std::string::npos);
}

// The real client's cache run, submitted to the real server, in the browser: its result page
// shows the four levels with their chart, and the memory tab lists it with its RAM bandwidth.
TEST_F(ServerPagesInBrowser, ACacheRunOfTheRealClientShowsItsFourLevels) {
  testing::ProgramOptions options;
  options.timeout_sec = 120;
  // The client binary itself runs a cache measurement and submits it to this server, so its whole
  // output path is covered.
  const testing::ProgramRun run =
      testing::run_program({VANTOREL_BINARY, "--mode=cache", "--submit",
                            "--nickname=cache-round-trip", "--results-url=" + server_->base_url()},
                           options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto at = run.out.find("Result ID: ");
  ASSERT_NE(at, std::string::npos) << run.out;
  // "Result ID: " is 11 characters; the id runs from there to the end of that line.
  const std::string id = run.out.substr(at + 11, run.out.find('\n', at) - at - 11);
  const nlohmann::json record = nlohmann::json::parse(get("/api/results/" + id));
  // The server stores a bandwidth figure for a cache run, and four level entries in the document.
  ASSERT_TRUE(record["bandwidth_gbs"].is_number()) << record.dump();
  const nlohmann::json& levels = record["document"]["cache_levels"];
  ASSERT_EQ(levels.size(), 4u) << record.dump();

  // Screenshots stay for a look after the run, beside the other pages'.
  const std::string shots =
      (std::filesystem::temp_directory_path() / "vantorel-page-screenshots").string();
  std::filesystem::create_directories(shots);
  BrowserOptions narrow_dark;
  narrow_dark.width = 360;
  narrow_dark.dark = true;
  narrow_dark.screenshot_path = shots + "/result-cache-360-dark.png";
  BrowserOptions wide;
  wide.screenshot_path = shots + "/leaderboard-memory-1440.png";
  const std::vector<std::pair<std::string, BrowserOptions>> requests = {
      {"/results/" + id, narrow_dark},
      {"/?tab=memory&nickname=cache-round-trip&clean=0", wide},
  };
  const std::vector<BrowserPage> pages = load(requests);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(requests[i].first);
    ASSERT_TRUE(pages[i].ok) << pages[i].log;
    EXPECT_TRUE(pages[i].console.empty()) << pages[i].console.front();
  }
  const std::string& result = pages[0].dom;
  const std::size_t table = result.find("id=\"cache-levels\"");
  ASSERT_NE(table, std::string::npos) << result;
  const std::size_t body = result.find("<tbody>", table);
  const std::string rows = result.substr(body, result.find("</tbody>", body) - body);
  std::vector<std::string> names;
  for (std::string name : cells(rows, "<tr><th>")) {
    if (name.back() == '*') name.pop_back();  // a working set that does not fit its cache
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"L1", "L2", "L3", "RAM"}));
  for (const nlohmann::json& level : levels) {
    // Formatted with the same helper and two decimals the page uses, so the table cell and the
    // chart label must match it exactly.
    const std::string bandwidth = page_number(level["bandwidth_gbs"].get<double>(), 2);
    EXPECT_NE(rows.find("<td class=\"num\">" + bandwidth + "</td>"), std::string::npos)
        << bandwidth;
    EXPECT_NE(result.find(">" + bandwidth + " GB/s</text>"), std::string::npos) << bandwidth;
  }
  EXPECT_EQ(count(result, "<rect "), 4u);
  EXPECT_EQ(result.find("\"row\">Time avg</th>"), std::string::npos);

  const std::string& memory = pages[1].dom;
  EXPECT_NE(memory.find("href=\"/results/" + id + "\""), std::string::npos) << memory;
  // The memory tab labels the run by its RAM level and shows the server's stored bandwidth in the
  // sorted column.
  EXPECT_NE(memory.find("<td>cache run, RAM level</td><td class=\"num sorted\">" +
                        page_number(record["bandwidth_gbs"].get<double>(), 2) + "</td>"),
            std::string::npos)
      << memory;
}

}  // namespace
}  // namespace vantorel
