/*
 * Sends one HTTP/1.1 request over a plain TCP connection and turns the answer into a submission
 * result or into a status and body. submit and fetch parse the base URL, build a POST or GET text,
 * and hand it to exchange. exchange resolves the host, connects, sends and reads with non-blocking
 * calls bounded by limits_ and one overall deadline. Reading stops early once response_complete
 * sees the whole Content-Length body. interpret_response and split_response then read the status
 * code with leading_integer and pick out the body, and server text meant for the user passes
 * through terminal_safe_text.
 */
#include "submit/http_client.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

#include "core/utf8.hpp"

namespace vantorel {
namespace {

using Clock = std::chrono::steady_clock;

// A result with only `error` set; `success` keeps its default of false.
SubmissionResult failure(std::string error) {
  SubmissionResult result;
  result.error = std::move(error);
  return result;
}

bool is_stoi_blank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// The leading integer of `text` as std::stoi finds it (blanks skipped, optional sign, digits
// as far as they go), without throwing: nothing when no digit follows, and nothing when the
// value exceeds `limit` in magnitude.
std::optional<long long> leading_integer(std::string_view text, long long limit) {
  std::size_t i = 0;
  while (i < text.size() && is_stoi_blank(text[i])) ++i;
  bool negative = false;
  // The sign is consumed before the digit check, so "-" or "+x" alone gives nothing.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Checked after each digit, so a long run stops as soon as it passes the limit: with limit
    // 65535, "70000" gives nothing, while "80abc" gives 80.
    if (value > limit) return std::nullopt;
  }
  return negative ? -value : value;
}

// The text between the first double quote after `from` and the next one; empty when either
// is missing.
std::string quoted_after(std::string_view body, std::size_t from) {
  const std::size_t open = body.find('"', from);
  if (open == std::string_view::npos) return {};
  const std::size_t close = body.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(body.substr(open + 1, close - open - 1));
}

// The value after a key: a number as its digits ({"id":42}), else the quoted text.
std::string id_value_after(std::string_view body, std::size_t from) {
  std::size_t i = from;
  // Skips the blanks and the colon between the key and its value, so {"id" : 42} also reaches the
  // digit.
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' ||
                             body[i] == '\n' || body[i] == ':')) {
    ++i;
  }
  const auto numeric = [](char ch) {
    return (ch >= '0' && ch <= '9') || ch == '-' || ch == '+' || ch == '.' || ch == 'e' ||
           ch == 'E';
  };
  // Only a digit or '-' starts a number, and the run then also takes sign, point and exponent
  // characters, so {"id":-3.5e2} gives "-3.5e2". Anything else, such as a quoted value, falls back
  // to quoted_after from the original position.
  if (i < body.size() && ((body[i] >= '0' && body[i] <= '9') || body[i] == '-')) {
    std::size_t end = i;
    while (end < body.size() && numeric(body[end])) ++end;
    return std::string(body.substr(i, end - i));
  }
  return quoted_after(body, from);
}

// Owns one descriptor and closes it on destruction or reset, so every early return in exchange
// releases the socket. -1 means no descriptor, and copying is disabled so the descriptor is closed
// only once.
class SocketHandle {
 public:
  explicit SocketHandle(int fd) : fd_(fd) {}
  ~SocketHandle() { reset(); }
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Deleter for the getaddrinfo list, used with unique_ptr so the list is freed on every return
// path.
struct AddrInfoFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// Outcome of wait_for: ready for the requested events, out of time, or a poll error other than
// EINTR.
enum class Wait { Ready, TimedOut, Failed };

// Waits for `events` at most `wait`, and never past `deadline`. A signal resumes the wait
// with the time that is left.
Wait wait_for(int fd, short events, std::chrono::milliseconds wait, Clock::time_point deadline) {
  const Clock::time_point until = std::min(Clock::now() + wait, deadline);
  for (;;) {
    // Rounded up so that a remainder under one millisecond still waits one millisecond instead of
    // counting as timed out. It is recomputed on each pass, so a wait resumed after EINTR gets
    // only the time that is left.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return Wait::TimedOut;
    pollfd entry{fd, events, 0};
    const int ready =
        ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (ready > 0) return Wait::Ready;  // errors and hang-ups show in the call that follows
    if (ready < 0 && errno != EINTR) return Wait::Failed;
  }
}

// A non-blocking connect bounded by the connect time-out and the deadline.
bool connect_within(int fd, const addrinfo& address, std::chrono::milliseconds timeout,
                    Clock::time_point deadline) {
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return true;
  // After EINTR the connection attempt goes on in the background, as after EINPROGRESS.
  if (errno != EINPROGRESS && errno != EINTR) return false;
  // Writability only says that the attempt has finished.
  if (wait_for(fd, POLLOUT, timeout, deadline) != Wait::Ready) return false;
  int error = 0;
  socklen_t length = sizeof error;
  // SO_ERROR holds whether the attempt succeeded; a refused connection, for example, shows up here
  // as a nonzero error.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  return error == 0;
}

// Sends every byte; a short send is followed by another for the rest.
bool send_all(int fd, std::string_view data, std::chrono::milliseconds timeout,
              Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n =
        ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    // A full send buffer waits for room; a time-out or a poll failure ends the send with false.
    if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
        wait_for(fd, POLLOUT, timeout, deadline) == Wait::Ready) {
      continue;
    }
    return false;
  }
  return true;
}

// Reads until the server closes, the end of a Content-Length body, an error, a wait longer
// than `timeout`, the deadline or `cap` bytes. Each piece counts up to its first zero byte,
// as a C string would.
std::string receive_response(int fd, std::chrono::milliseconds timeout, Clock::time_point deadline,
                             std::size_t cap) {
  std::string response;
  char buffer[4096];
  std::size_t received = 0;
  // Completion is checked before each wait, so an answer with a Content-Length ends the loop
  // without waiting for the server to close or for the time-out.
  while (received < cap && !response_complete(response)) {
    if (wait_for(fd, POLLIN, timeout, deadline) != Wait::Ready) break;
    // Never asks for more than the cap still allows, so at most `cap` bytes are read in total.
    const std::size_t want = std::min<std::size_t>(sizeof buffer - 1, cap - received);
    const ssize_t n = ::recv(fd, buffer, want, MSG_DONTWAIT);
    if (n > 0) {
      const auto length = static_cast<std::size_t>(n);
      // `received` counts every byte read, while `response` keeps only the part before a zero
      // byte, so the cap applies to raw bytes.
      received += length;
      response.append(buffer, ::strnlen(buffer, length));
      continue;
    }
    // Zero means the server closed; EINTR and an EAGAIN after readiness retry through the next
    // wait.
    if (n == 0) break;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    break;
  }
  return response;
}

void set_io_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval value{};
  // For example, 1500 ms gives 1 s and 500000 µs.
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

}  // namespace

bool parse_url(const std::string& url, ParsedUrl& parsed) {
  // Control characters are rejected before any parsing, so none can reach the Host line.
  if (url.size() <= 2) return false;
  if (std::any_of(url.begin(), url.end(), [](char ch) {
        const auto byte = static_cast<unsigned char>(ch);
        return byte < 0x20 || byte == 0x7F;
      })) {
    return false;
  }
  const std::string_view text(url);
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::size_t authority_start = scheme_end + 3;
  const std::size_t slash = text.find('/', authority_start);
  const std::string_view authority = slash == std::string_view::npos
                                         ? text.substr(authority_start)
                                         : text.substr(authority_start, slash - authority_start);
  const std::string_view path = slash == std::string_view::npos ? "/" : text.substr(slash);
  std::string_view host = authority;
  std::int32_t port = 80;
  const std::size_t colon = authority.find(':');
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    // "h:", "h:0" and "h:70000" fail, while "h:8080x" gives 8080 because text after the digits is
    // ignored.
    const auto value = leading_integer(authority.substr(colon + 1), 65535);
    if (!value || *value < 1) return false;
    port = static_cast<std::int32_t>(*value);
  }
  parsed.host = std::string(host);
  parsed.port = port;
  parsed.path = std::string(path);
  return true;
}

std::string submission_request_path(const std::string& base_path) {
  // For example, "/v1" gives "/v1/api/submit"; the root and the empty path both give "/api/submit"
  // without a doubled slash.
  if (base_path.empty() || base_path == "/") return "/api/submit";
  return base_path + "/api/submit";
}

std::string build_submission_request(const ParsedUrl& url, const std::string& payload) {
  std::string request;
  request.reserve(payload.size() + 256);
  request += "POST " + submission_request_path(url.path) + " HTTP/1.1\r\n";
  request += "Host: " + url.host + "\r\n";
  request += "Content-Type: application/json\r\n";
  // The length is the payload's byte count; response_complete relies on the server's own
  // Content-Length, and without one the read ends when the server closes.
  request += "Content-Length: " + std::to_string(payload.size()) + "\r\n";
  request += "Connection: close\r\n";
  request += "\r\n";
  request += payload;
  return request;
}

bool response_complete(std::string_view response) {
  const std::size_t head_end = response.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return false;
  constexpr std::string_view kName = "content-length:";
  // Starts at the end of the status line, so only header lines are compared; each pass takes one
  // field up to the next CRLF and stops at head_end.
  std::size_t line = response.find("\r\n");
  while (line < head_end) {
    const std::size_t start = line + 2;
    const std::size_t end = response.find("\r\n", start);
    const std::string_view field = response.substr(start, end - start);
    // A case-insensitive prefix match: the name is in lower case and each response character is
    // lowered before comparing. The size check leaves at least one character for the value.
    if (field.size() > kName.size() &&
        std::equal(kName.begin(), kName.end(), field.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        })) {
      const auto length = leading_integer(field.substr(kName.size()), LLONG_MAX / 10);
      if (!length || *length < 0) return false;
      // For example, "Content-Length: 5" with three body bytes so far is incomplete, and with five
      // or more it is complete. A malformed or negative length reports incomplete, so the reader
      // stops on close, cap or deadline instead.
      return response.size() - (head_end + 4) >= static_cast<std::size_t>(*length);
    }
    line = end;
  }
  return false;
}

SubmissionResult interpret_response(std::string_view response) {
  const SubmissionResult invalid = failure("Invalid server response");
  if (response.size() < 2) return invalid;
  const std::size_t line_end = response.find("\r\n");
  if (line_end == std::string_view::npos) return invalid;

  const std::string_view status_line = response.substr(0, line_end);
  long long code = 0;
  // "HTTP/1.1 201" is complete without its reason phrase.
  if (status_line.size() >= 12) {
    // Offset 9 is just after "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives 404. A shorter status
    // line leaves the code at 0, which is reported as an unexpected response.
    const auto value = leading_integer(status_line.substr(9, 3), 999);
    if (!value) return invalid;
    code = *value;
  }

  std::string_view body;
  if (response.size() >= 4) {
    const std::size_t head_end = response.find("\r\n\r\n");
    if (head_end != std::string_view::npos) body = response.substr(head_end + 4);
  }

  const std::string code_text = std::to_string(code);
  if (code == 201) {
    SubmissionResult result;
    result.success = true;
    // Takes the first "id" key anywhere in the body. A 201 without that key is still a success,
    // with an empty result_id.
    const std::size_t key = body.find("\"id\"");
    if (key != std::string_view::npos) {
      result.result_id = terminal_safe_text(id_value_after(body, key + 4));
    }
    return result;
  }
  // Codes below 400 other than 201, including 0, are unexpected. 5xx codes get a fixed message,
  // and only 4xx codes look for an "error" text from the server.
  if (code < 400) return failure("Unexpected response (HTTP " + code_text + ")");
  if (code >= 500) return failure("Server error, please try again later");
  const std::size_t key = body.size() >= 7 ? body.find("\"error\"") : std::string_view::npos;
  if (key != std::string_view::npos) {
    // For example, {"error":"bad size"} gives "bad size".
    return failure(terminal_safe_text(quoted_after(body, key + 7)));
  }
  return failure("Server rejected submission (HTTP " + code_text + ")");
}

std::string terminal_safe_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t code_point = 0;
    // A length of zero is taken as a byte that starts no valid sequence.
    const std::size_t length = utf8_sequence_length(text, i, code_point);
    if (length == 0) {
      // One replacement per stray byte; resynchronise on the next one.
      out += '?';
      ++i;
      continue;
    }
    if (code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F)) {
      out += '?';  // C0 and C1 controls, the eight-bit escape sequences among them
    } else {
      // Valid printable sequences, multi-byte ones included, are copied unchanged, so "\x1b[31m"
      // becomes "?[31m".
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::string SubmissionClient::exchange(const ParsedUrl& url, const std::string& request,
                                       std::string& error) const {
  addrinfo hints{};
  // Asks only for IPv4, and only the first address returned is tried.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (::getaddrinfo(url.host.c_str(), std::to_string(url.port).c_str(), &hints, &found) != 0 ||
      found == nullptr) {
    error = "Failed to resolve hostname: " + url.host;
    return {};
  }
  const std::unique_ptr<addrinfo, AddrInfoFree> addresses(found);

  // Created non-blocking so that connect, send and recv go through the bounded waits;
  // close-on-exec keeps the descriptor out of child processes.
  SocketHandle socket(::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                               found->ai_protocol));
  if (socket.get() < 0) {
    error = "Failed to create socket";
    return {};
  }
  set_io_timeouts(socket.get(), limits_.io_timeout);

  // The overall deadline starts just before the connect and bounds connect, send and receive
  // together.
  const Clock::time_point deadline = Clock::now() + limits_.overall_deadline;
  if (!connect_within(socket.get(), *found, limits_.connect_timeout, deadline)) {
    error = "Failed to connect to server";
    return {};
  }
  if (!send_all(socket.get(), request, limits_.io_timeout, deadline)) {
    error = "Failed to send request";
    return {};
  }
  // A read that ends on a time-out, the deadline or the cap still returns what arrived, with no
  // error set.
  return receive_response(socket.get(), limits_.io_timeout, deadline, limits_.max_response_bytes);
}

SubmissionResult SubmissionClient::submit(const std::string& base_url,
                                          const std::string& payload) const {
  ParsedUrl url;
  if (!parse_url(base_url, url)) return failure("Invalid URL format");
  std::string error;
  const std::string response = exchange(url, build_submission_request(url, payload), error);
  // An empty `error` is how exchange signals success; an empty answer with no error is reported by
  // interpret_response as invalid.
  if (!error.empty()) return failure(std::move(error));
  return interpret_response(response);
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // For example, "a b/c" gives "a%20b%2Fc". The byte is cast to unsigned char before isalnum, and
  // each byte above 0x7F becomes two hex digits.
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (std::isalnum(byte) != 0 || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string build_get_request(const ParsedUrl& url, const std::string& target) {
  // The root path is dropped, so target "/x" under "/" gives "GET /x", while base "/v1" gives "GET
  // /v1/x".
  const std::string base = url.path.empty() || url.path == "/" ? std::string() : url.path;
  return "GET " + base + target + " HTTP/1.1\r\nHost: " + url.host +
         "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
}

HttpAnswer split_response(std::string_view response) {
  HttpAnswer answer;
  const std::size_t line_end = response.find("\r\n");
  const std::size_t head_end = response.find("\r\n\r\n");
  // Unlike interpret_response, this requires an "HTTP/" prefix and a status line of at least 12
  // characters.
  const std::optional<long long> code =
      line_end != std::string_view::npos && line_end >= 12 && response.substr(0, 5) == "HTTP/"
          ? leading_integer(response.substr(9, 3), 999)
          : std::nullopt;
  if (!code || head_end == std::string_view::npos) {
    answer.error = "Invalid server response";
    return answer;
  }
  answer.status = static_cast<int>(*code);
  // The body is everything after the blank line, taken as it is without a Content-Length check.
  answer.body = std::string(response.substr(head_end + 4));
  return answer;
}

HttpAnswer SubmissionClient::fetch(const std::string& base_url, const std::string& target) const {
  HttpAnswer answer;
  ParsedUrl url;
  if (!parse_url(base_url, url)) {
    answer.error = "Invalid URL format";
    return answer;
  }
  std::string error;
  // Uses the same connection path as submit; only the request text and how the answer is read
  // differ.
  const std::string response = exchange(url, build_get_request(url, target), error);
  if (!error.empty()) {
    answer.error = std::move(error);
    return answer;
  }
  return split_response(response);
}

}  // namespace vantorel
