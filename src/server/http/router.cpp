/*
 * Keeps routes in the order they were added and dispatches each request to the first route whose
 * method and whole-path pattern both match; HEAD is matched as GET. When only other methods match,
 * the answer is 405 with an Allow list, and when nothing matches, 404. Every answer, from a
 * handler or not, then passes through complete_error, which lets the error handler fill empty
 * error bodies.
 */
#include "server/http/router.hpp"

#include <algorithm>

namespace vantorel {

void Router::add(const char* method, const std::string& pattern, HttpHandler handler) {
  // The pattern is compiled here, so an invalid regex throws std::regex_error when the route is
  // added.
  routes_.push_back(Route{method, std::regex(pattern), std::move(handler)});
}

void Router::Get(const std::string& pattern, HttpHandler handler) {
  add("GET", pattern, std::move(handler));
}

void Router::Post(const std::string& pattern, HttpHandler handler) {
  add("POST", pattern, std::move(handler));
}

void Router::Delete(const std::string& pattern, HttpHandler handler) {
  add("DELETE", pattern, std::move(handler));
}

void Router::dispatch(HttpRequest& req, HttpResponse& res) const {
  const std::string method = req.method == "HEAD" ? "GET" : req.method;
  std::vector<std::string> allowed;
  const Route* chosen = nullptr;
  for (const Route& route : routes_) {
    std::smatch groups;
    // A path match under another method is collected for Allow, and the search goes on.
    if (!std::regex_match(req.path, groups, route.pattern)) continue;
    if (route.method == method) {
      chosen = &route;
      req.matches = std::move(groups);
      break;
    }
    if (std::find(allowed.begin(), allowed.end(), route.method) == allowed.end()) {
      allowed.push_back(route.method);
    }
  }
  if (chosen != nullptr) {
    try {
      chosen->handler(req, res);
    } catch (...) {
      // A throwing handler's partial response is discarded; without an exception handler the
      // result is a bare 500, which complete_error may still fill.
      res = HttpResponse{};
      res.status = 500;
      if (on_exception_) on_exception_(req, res, std::current_exception());
    }
  } else if (!allowed.empty()) {
    // Routes for GET and DELETE on a path answer a POST with "Allow: GET, DELETE, HEAD".
    if (std::find(allowed.begin(), allowed.end(), "GET") != allowed.end()) {
      allowed.push_back("HEAD");
    }
    std::string allow;
    for (const std::string& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
    res.status = 405;
    res.set_header("Allow", allow);
  } else {
    res.status = 404;
  }
  complete_error(req, res);
}

void Router::complete_error(const HttpRequest& req, HttpResponse& res) const {
  if (res.status >= 400 && res.body.empty() && on_error_) on_error_(req, res);
}

}  // namespace vantorel
