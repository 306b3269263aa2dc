/*
 * Text helpers for the pages: HTML escaping that also repairs bad bytes, percent-encoding and
 * decoding, the Html builder's element and link writers, and locale-independent formatting of
 * numbers, grouped integers and UTC times. html_escape relies on utf8_length. Well-formed
 * multi-byte sequences pass through whole, and anything else is replaced one byte at a time.
 * element and link call html_escape on the values they insert. The formatters return plain strings
 * that callers still pass through text() or element().
 */
#include "server/pages/html.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace vantorel {
namespace {

// The UTF-8 bytes of U+FFFD, written in place of each byte that cannot be passed through.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when it is not one.
std::size_t utf8_length(std::string_view s) {
  // s must hold at least one byte, because byte(0) is read before any size check. html_escape
  // calls this only with i inside the text.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  std::size_t length = 0;
  // Lead bytes C2–DF, E0–EF and F0–F4 start sequences of two, three and four bytes. 80–C1 and
  // F5–FF are refused as leads, which turns stray continuation bytes and overlong two-byte forms
  // into 0.
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    // The first valid three-byte form after E0 is E0 A0 80. E0 80 80 would re-encode a value that
    // fits in fewer bytes.
    if (b0 == 0xE0) low = 0xA0;   // no overlong forms
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused as a whole.
  if (s.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

// Works byte by byte. Markup characters become entities, and control bytes and DEL become U+FFFD;
// otherwise a whole well-formed UTF-8 sequence is copied. An invalid lead uses up one byte only. A
// three-byte lead followed by one continuation byte at the end of the text therefore gives two
// replacement characters.
std::string html_escape(std::string_view text) {
  std::string out;
  // Leaves about one byte in eight of headroom for entities and replacements before the string
  // must grow.
  out.reserve(text.size() + text.size() / 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&':
        out += "&amp;";
        ++i;
        continue;
      case '<':
        out += "&lt;";
        ++i;
        continue;
      case '>':
        out += "&gt;";
        ++i;
        continue;
      case '"':
        out += "&quot;";
        ++i;
        continue;
      case '\'':
        out += "&#39;";
        ++i;
        continue;
      default:
        break;
    }
    // Tab, line feed and carriage return are kept, so multi-line text survives; other bytes below
    // 0x20 are replaced.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out += kReplacement;
      ++i;
      continue;
    }
    if (c == 0x7F) {
      out += kReplacement;
      ++i;
      continue;
    }
    const std::size_t length = utf8_length(text.substr(i));
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    out += text.substr(i, length);
    i += length;
  }
  return out;
}

// Every byte outside the unreserved set becomes %XX in upper-case hex. That includes '/', space
// and each byte of a multi-byte character, so "a b/c" gives "a%20b%2Fc".
std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// i + 2 < size ensures both hex digits exist, so "%4" at the end or "%zz" stays literal. A plus
// sign stays a plus, and a decoded byte may be any value, including 0.
std::string url_decode(std::string_view text) {
  const auto hex = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Only cls and value are escaped. tag is copied as given and must be literal markup from the
// caller.
Html& Html::element(std::string_view tag, std::string_view cls, std::string_view value) {
  out_ += '<';
  out_ += tag;
  if (!cls.empty()) {
    out_ += " class=\"";
    out_ += html_escape(cls);
    out_ += '"';
  }
  out_ += '>';
  out_ += html_escape(value);
  out_ += "</";
  out_ += tag;
  out_ += '>';
  return *this;
}

// url is escaped only as attribute text, so callers pass hrefs that are already percent-encoded,
// as result_url and cpu_url produce.
Html& Html::link(std::string_view url, std::string_view value) {
  out_ += "<a href=\"";
  out_ += html_escape(url);
  out_ += "\">";
  out_ += html_escape(value);
  out_ += "</a>";
  return *this;
}

// decimals outside 0..12 are clamped, so -1 gives no decimals and 20 gives 12. A to_chars failure
// also gives "-".
std::string page_number(double value, int decimals) {
  if (std::isnan(value)) return "-";
  // Room for the largest double in fixed notation; to_chars ignores the C locale.
  char buffer[400];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                          std::chars_format::fixed, std::clamp(decimals, 0, 12));
  if (error != std::errc{}) return "-";
  return std::string(buffer, end);
}

std::string page_integer(std::int64_t value) {
  const bool negative = value < 0;
  // Unsigned so that the smallest value negates without overflow.
  std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string digits;
  // Digits are produced least significant first, with a comma before every fourth, and the string
  // is then reversed. -1234567 builds "765,432,1-" and returns "-1,234,567".
  int count = 0;
  // A do-while, so zero still yields "0".
  do {
    if (count > 0 && count % 3 == 0) digits += ',';
    digits += static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
    ++count;
  } while (magnitude != 0);
  if (negative) digits += '-';
  return {digits.rbegin(), digits.rend()};
}

// floor<days> rounds toward earlier days, so a negative time such as -60 gives 1969-12-31 23:59
// UTC with a non-negative clock part. Seconds are dropped, not rounded.
std::string page_time(std::int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds time{seconds{unix_seconds}};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d UTC",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()));
  return buffer;
}

}  // namespace vantorel
