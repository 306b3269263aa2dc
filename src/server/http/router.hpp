#pragma once
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "server/http/http_message.hpp"

namespace vantorel {

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

// Routes by method and a pattern that must match the whole decoded path; its groups land in
// HttpRequest::matches. A path that some route matches under another method answers 405
// with Allow; HEAD runs the GET route and the transport drops the body.
class Router {
 public:
  void Get(const std::string& pattern, HttpHandler handler);
  void Post(const std::string& pattern, HttpHandler handler);
  void Delete(const std::string& pattern, HttpHandler handler);

  // Called for every answer of 400 and above whose body is empty, to fill it in.
  void set_error_handler(HttpHandler handler) { on_error_ = std::move(handler); }
  // Called when a handler throws; the response is reset before.
  void set_exception_handler(
      std::function<void(const HttpRequest&, HttpResponse&, std::exception_ptr)> handler) {
    on_exception_ = std::move(handler);
  }

  // Fills `res` for `req` (req.matches is set here).
  void dispatch(HttpRequest& req, HttpResponse& res) const;
  // Gives an error answer of the transport's own (408, 413, 431, 503) the routes' body.
  void complete_error(const HttpRequest& req, HttpResponse& res) const;

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    HttpHandler handler;
  };
  void add(const char* method, const std::string& pattern, HttpHandler handler);

  std::vector<Route> routes_;
  HttpHandler on_error_;
  std::function<void(const HttpRequest&, HttpResponse&, std::exception_ptr)> on_exception_;
};

}  // namespace vantorel
