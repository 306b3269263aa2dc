#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

// The one escaping function of the pages: the text may go between tags or inside a
// double- or single-quoted attribute value. & < > " ' become entities, control bytes other
// than tab, line feed and carriage return and every byte sequence that is not UTF-8 become
// U+FFFD, so the page stays well-formed whatever a submission held.
std::string html_escape(std::string_view text);

// Percent-encoding for one URL path segment or query value: unreserved characters
// (letters, digits, - . _ ~) pass, every other byte becomes %XX.
std::string url_encode(std::string_view text);
// The reverse: every %XX (either case of hex digit) becomes its byte; a '%' that starts no
// such triple stays as it is.
std::string url_decode(std::string_view text);

// Builds a page. Markup written by the builders goes through raw(); every value, whatever
// its origin, through text(), which is html_escape().
class Html {
 public:
  Html& raw(std::string_view markup) {
    out_ += markup;
    return *this;
  }
  Html& text(std::string_view value) {
    out_ += html_escape(value);
    return *this;
  }
  // `<tag class="cls">` + escaped text + `</tag>`; no class attribute when `cls` is empty.
  Html& element(std::string_view tag, std::string_view cls, std::string_view value);
  // `<a href="url">` + escaped text + `</a>`; the url is escaped as an attribute value.
  Html& link(std::string_view url, std::string_view value);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Fixed notation with `decimals` digits, independent of the C locale; "-" for NaN.
std::string page_number(double value, int decimals);
// "1,234,567": thousands separated by commas.
std::string page_integer(std::int64_t value);
// "2026-12-15 11:22 UTC" for seconds since 1970.
std::string page_time(std::int64_t unix_seconds);

}  // namespace vantorel
