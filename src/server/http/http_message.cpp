/*
 * Gives the HTTP message types their header lookup and target parsing. Header names compare
 * case-insensitively in ASCII, and a response keeps one header per name. A request target is split
 * with Boost.URL into its path and decoded query parameters.
 */
#include "server/http/http_message.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
// Boost.URL is used header-only: its definitions are compiled into this file alone.
#include <boost/url/src.hpp>

namespace vantorel {

// Only A–Z are folded to lower case, and other bytes must match exactly.
bool same_header_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string HttpRequest::get_header_value(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    // The first matching header wins, and a missing header reads the same as an empty one.
    if (same_header_name(key, name)) return value;
  }
  return "";
}

std::string HttpRequest::get_param_value(const std::string& key) const {
  const auto it = params.find(key);
  return it == params.end() ? "" : it->second;
}

void HttpResponse::set_content(std::string content, const std::string& content_type) {
  body = std::move(content);
  set_header("Content-Type", content_type);
}

void HttpResponse::set_header(const std::string& name, const std::string& value) {
  // An existing header of the same name, in any case, is overwritten in place and keeps its first
  // spelling. Otherwise the new header is appended.
  for (auto& [key, old] : headers) {
    if (same_header_name(key, name)) {
      old = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

std::string HttpResponse::get_header_value(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (same_header_name(key, name)) return value;
  }
  return "";
}

bool parse_target(const std::string& target, std::string& path,
                  std::multimap<std::string, std::string>& params) {
  const auto parsed = boost::urls::parse_origin_form(target);
  // Only origin-form targets such as "/api/results?limit=5" parse. On failure, path and params are
  // left untouched.
  if (!parsed) return false;
  const boost::urls::url_view url = *parsed;
  path = url.path();
  params.clear();
  // Forms send spaces in the query as '+'.
  boost::urls::encoding_opts options;
  options.space_as_plus = true;
  for (const auto& param : url.params(options)) {
    // Repeated keys all stay in the multimap, and with space_as_plus, "nickname=a+b" yields "a b".
    params.emplace(param.key, param.value);
  }
  return true;
}

}  // namespace vantorel
