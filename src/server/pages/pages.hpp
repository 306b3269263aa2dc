#pragma once
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/pages/views.hpp"

namespace vantorel {

// Query parameters as the HTTP layer hands them over (a name may repeat).
using PageParams = std::multimap<std::string, std::string>;

// The leaderboard query from "tab", "sort", "order", "cpu", "vendor", "min_cores",
// "nickname" and "page". Unknown or malformed values fall back to the defaults: a page
// link someone shortened by hand still shows a leaderboard.
LeaderboardQuery parse_leaderboard_query(const PageParams& params);

// The column a tab sorts by when the query names none.
std::string default_sort(LeaderboardTab tab);

// "/?tab=...&..." for a query; parameters at their default are left out.
std::string leaderboard_url(const LeaderboardQuery& query);

inline constexpr std::size_t kMaxCompared = 6;

struct CompareRequest {
  std::vector<std::string> ids;  // in the order given, duplicates dropped
  std::string error;             // non-empty: the request is refused with this text
};

// Every "ids" parameter, each a comma-separated list (the leaderboard's checkboxes send
// one parameter per result, a hand-written link one list).
CompareRequest parse_compare_ids(const PageParams& params);

// Whole HTML documents.
std::string leaderboard_page(const LeaderboardView& view);
std::string result_page(const ResultView& view);
std::string compare_page(const CompareView& view);
std::string cpu_page(const CpuModelView& view);
// A short page for 400 and 404 answers.
std::string message_page(std::string_view title, std::string_view message);

// "/results/<id>" and "/cpus/<vendor>/<model>", each segment percent-encoded; the vendor
// segment twice, so that whatever the vendor text holds, "/" included, it stays one segment
// after the transport has decoded the path.
std::string result_url(std::string_view id);
std::string cpu_url(std::string_view vendor, std::string_view model);
// The vendor of a CPU page from its path segment as the transport decoded it ("-": none).
std::string cpu_vendor_of_path(std::string_view segment);

// The style sheet the pages link to, served at kStylesheetPath.
inline constexpr const char* kStylesheetPath = "/style.css";
std::string_view page_stylesheet();

inline constexpr const char* kHtmlContentType = "text/html; charset=utf-8";
inline constexpr const char* kCssContentType = "text/css; charset=utf-8";

// Headers every page and the style sheet carry: the content security policy (no script,
// nothing from elsewhere), no MIME sniffing, no framing, no referrer.
const std::vector<std::pair<std::string, std::string>>& page_headers();

}  // namespace vantorel
