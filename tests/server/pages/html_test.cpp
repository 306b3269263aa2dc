/*
 * Pins down the text helpers the pages rely on: HTML escaping that also replaces control bytes and
 * malformed UTF-8, percent-encoding and decoding of URL parts, and the formatting of integers,
 * decimals and UTC times. Each test walks a table of inputs against exact expected outputs.
 */
#include "server/pages/html.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vantorel {
namespace {

// U+FFFD, the replacement character, encoded as UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(HtmlEscape, EscapesMarkupAndReplacesWhatIsNotText) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Tab, newline and carriage return are kept; NUL, BEL and DEL are replaced. Each byte of a
  // malformed sequence gets its own replacement: two for an overlong form, three for an encoded
  // surrogate, two for a cut sequence, four for a code point above U+10FFFF. Valid multi-byte
  // characters pass unchanged.
  const Case cases[] = {
      {"plain", "plain"},
      {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
      {"a & b", "a &amp; b"},
      {"&amp;", "&amp;amp;"},
      {"\"><script>", "&quot;&gt;&lt;script&gt;"},
      {"' onmouseover='x", "&#39; onmouseover=&#39;x"},
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},
      {std::string("nul\0x", 5), "nul" + kFffd + "x"},
      {"bell\x07 del\x7F", "bell" + kFffd + " del" + kFffd},
      {"Intel\xC2\xAE Core\xE2\x84\xA2 i9", "Intel\xC2\xAE Core\xE2\x84\xA2 i9"},
      {"\xF0\x9F\x9A\x80 rocket", "\xF0\x9F\x9A\x80 rocket"},
      {"\xC0\xBC overlong <", kFffd + kFffd + " overlong &lt;"},
      {"\xFF lone", kFffd + " lone"},
      {"\xED\xA0\x80 surrogate", kFffd + kFffd + kFffd + " surrogate"},
      {"cut \xE2\x82", "cut " + kFffd + kFffd},
      {"\xF4\x90\x80\x80 beyond", kFffd + kFffd + kFffd + kFffd + " beyond"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(html_escape(c.in), c.out);
  }
}

TEST(UrlEncode, KeepsOnlyUnreservedCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Letters, digits, '-', '_', '.' and '~' are kept; every other byte is escaped, multi-byte
  // characters byte by byte.
  const Case cases[] = {
      {"AMD Ryzen 5 5600", "AMD%20Ryzen%205%205600"},
      {"../etc/passwd", "..%2Fetc%2Fpasswd"},
      {"a?b#c&d=e", "a%3Fb%23c%26d%3De"},
      {"Intel\xC2\xAE", "Intel%C2%AE"},
      {"\"><x", "%22%3E%3Cx"},
      {"A-z_0.9~", "A-z_0.9~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(url_encode(c.in), c.out);
  }
}

TEST(UrlEncode, DecodingGivesTheTextBackAndKeepsStrayPercentSigns) {
  const std::vector<std::string> texts = {"AMD Ryzen 5 5600", "../etc/passwd", "100%",    "%2F",
                                          "a+b", std::string("nul\0byte", 8), "Intel\xC2\xAE"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(url_decode(url_encode(text)), text);
  }
  struct Case {
    std::string in;
    std::string out;
  };
  // Hex digits may be either case; an incomplete or non-hex escape stays literal; '+' is not a
  // space; and decoding runs once, so %252F gives %2F.
  const Case cases[] = {{"%41%2f%2F", "A//"}, {"100%", "100%"}, {"%4", "%4"},
                        {"%zz%", "%zz%"},     {"a+b", "a+b"},  {"%252F", "%2F"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(url_decode(c.in), c.out);
  }
}

TEST(PageNumbers, FormatsIntegersNumbersAndTimes) {
  EXPECT_EQ(page_integer(0), "0");
  EXPECT_EQ(page_integer(999), "999");
  EXPECT_EQ(page_integer(1000), "1,000");
  EXPECT_EQ(page_integer(-1234567), "-1,234,567");
  // The smallest int64 has no positive counterpart, and it must still format in full.
  EXPECT_EQ(page_integer(std::numeric_limits<std::int64_t>::min()), "-9,223,372,036,854,775,808");
  EXPECT_EQ(page_number(83.345, 2), "83.34");  // the nearest double lies below .345
  // The expected "2" means an exact half rounds to the even digit.
  EXPECT_EQ(page_number(2.5, 0), "2");
  // NaN shows as "-", while infinities keep their sign.
  EXPECT_EQ(page_number(std::numeric_limits<double>::quiet_NaN(), 2), "-");
  EXPECT_EQ(page_number(-std::numeric_limits<double>::infinity(), 2), "-inf");
  EXPECT_EQ(page_time(0), "1970-01-01 00:00 UTC");
  EXPECT_EQ(page_time(1797333779), "2026-12-15 11:22 UTC");
  // A leap day just before midnight checks date arithmetic across February.
  EXPECT_EQ(page_time(951868740), "2000-02-29 23:59 UTC");
}

}  // namespace
}  // namespace vantorel
