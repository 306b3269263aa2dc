#pragma once
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

// The server's own request and response records: the routes see these, never the transport's
// types, so that handlers are tested without sockets.

namespace vantorel {

struct HttpRequest {
  std::string method;       // "GET", "POST", ... as sent (HEAD is routed to GET)
  std::string target;       // as sent: path and query
  std::string path;         // percent-decoded
  std::multimap<std::string, std::string> params;  // the query, percent-decoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string remote_addr;
  std::smatch matches;  // the route pattern's groups over `path`

  // The first header of that name (case-insensitive), or "".
  std::string get_header_value(const std::string& name) const;
  bool has_param(const std::string& key) const { return params.count(key) != 0; }
  std::string get_param_value(const std::string& key) const;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Sets the body and its Content-Type.
  void set_content(std::string content, const std::string& content_type);
  // Replaces a header of that name, or adds it.
  void set_header(const std::string& name, const std::string& value);
  std::string get_header_value(const std::string& name) const;
};

// Case-insensitive ASCII comparison of header names.
bool same_header_name(const std::string& a, const std::string& b);

// Splits an origin-form target ("/path?x=1&y=%20") into its decoded path and parameters;
// false when the target is not in origin form or its escapes are malformed.
bool parse_target(const std::string& target, std::string& path,
                  std::multimap<std::string, std::string>& params);

}  // namespace vantorel
