/*
 * Binds the HTML page paths to handlers. Each handler parses the request, asks the PageSource for
 * a view, renders it with the page functions, and sends it with the headers from page_headers().
 * Routes are registered through an AnsweringUnavailable wrapped around the router, which is handed
 * send_unavailable_page for its 503 answer. The handlers capture source by reference, so it must
 * outlive the router's use of them.
 */
#include "server/pages/page_routes.hpp"

#include "server/pages/pages.hpp"
#include "server/unavailable.hpp"

namespace vantorel {
namespace {

// Sets the status, then the page_headers() pairs, then the body and content type. Each handler
// here answers through this function.
void send(HttpResponse& res, int status, const std::string& body, const char* type) {
  res.status = status;
  for (const auto& [name, value] : page_headers()) res.set_header(name.c_str(), value.c_str());
  res.set_content(body, type);
}

void send_html(HttpResponse& res, int status, const std::string& html) {
  send(res, status, html, kHtmlContentType);
}

// The page names no cause beyond the database timing out, and carries the same headers as the
// other pages.
void send_unavailable_page(HttpResponse& res) {
  send_html(res, 503,
            message_page("Temporarily unavailable",
                         "The results database did not answer in time. Try again in a few "
                         "seconds."));
}

// Copies the request's query parameters into a PageParams. Repeated names are kept, and
// parse_compare_ids and the clean filter read them with equal_range.
PageParams params_of(const HttpRequest& req) {
  return PageParams(req.params.begin(), req.params.end());
}

}  // namespace

void add_page_routes(Router& http_server, PageSource& source) {
  AnsweringUnavailable server(http_server, send_unavailable_page);
  // The query is validated before the source sees it: parse_leaderboard_query replaces unknown
  // sort keys and clamps the numbers.
  server.Get("/", [&source](const HttpRequest& req, HttpResponse& res) {
    const LeaderboardQuery query = parse_leaderboard_query(params_of(req));
    send_html(res, 200, leaderboard_page(source.leaderboard(query)));
  });

  // Only the stylesheet is marked cacheable, for an hour. The header is added after send has
  // already applied page_headers().
  server.Get(kStylesheetPath, [](const HttpRequest&, HttpResponse& res) {
    send(res, 200, std::string(page_stylesheet()), kCssContentType);
    res.set_header("Cache-Control", "public, max-age=3600");
  });

  // [^/]+ limits an id to one path segment. The id reappears in the 404 message, which
  // message_page writes as escaped element text.
  server.Get(R"(/results/([^/]+))", [&source](const HttpRequest& req, HttpResponse& res) {
    const std::string id = req.matches[1];
    const std::optional<ResultView> view = source.result(id);
    if (!view) {
      send_html(res, 404, message_page("Result not found", "No result with the id " + id + "."));
      return;
    }
    send_html(res, 200, result_page(*view));
  });

  // A refused list answers 400 with the parser's error. Otherwise each id is looked up and unknown
  // ones are listed on the page. The status is 404 only when none was found, so two found out of
  // three still answer 200.
  server.Get("/compare", [&source](const HttpRequest& req, HttpResponse& res) {
    const CompareRequest request = parse_compare_ids(params_of(req));
    if (!request.error.empty()) {
      send_html(res, 400, message_page("Cannot compare", request.error));
      return;
    }
    CompareView view;
    for (const std::string& id : request.ids) {
      std::optional<ResultView> result = source.result(id);
      if (result) {
        view.results.push_back(std::move(*result));
      } else {
        view.missing_ids.push_back(id);
      }
    }
    send_html(res, view.results.empty() ? 404 : 200, compare_page(view));
  });

  // The path arrives decoded; a model may hold a slash, and the vendor, encoded twice by
  // cpu_url, is still encoded once.
  server.Get(R"(/cpus/([^/]+)/(.+))", [&source](const HttpRequest& req,
                                                HttpResponse& res) {
    // The vendor segment is decoded a second time here. The model is matched by .+, so it may span
    // slashes, and is used as it arrived; "-" stands for the empty model.
    const std::string vendor = cpu_vendor_of_path(req.matches[1].str());
    const std::string model = req.matches[2];
    const std::optional<CpuModelView> view = source.cpu_model(vendor, model == "-" ? "" : model);
    if (!view) {
      send_html(res, 404,
                message_page("CPU model not found", "No result for " + vendor + " " + model + "."));
      return;
    }
    send_html(res, 200, cpu_page(*view));
  });
}

}  // namespace vantorel
