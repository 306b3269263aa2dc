#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

struct SubmissionResult {
  bool success = false;
  std::string result_id;  // on success; control characters replaced
  std::string error;      // on failure; control characters replaced
};

struct ParsedUrl {
  std::string host;
  std::int32_t port = 80;
  std::string path;
};

// "scheme://host[:port][/path]"; the scheme is not looked at, the port defaults to 80 and
// the path to "/". The port is read like std::stoi (leading blanks skipped, digits as far as
// they go). False for texts of 2 characters or fewer, without "://", with a port that is not
// a number in 1..65535, or with control characters (a line break would end up in the
// request head).
bool parse_url(const std::string& url, ParsedUrl& parsed);

// Bounds on one exchange with the server. When the deadline passes or the cap is reached
// while reading, whatever arrived is interpreted.
struct ClientLimits {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds io_timeout{10000};        // per send or receive wait
  std::chrono::milliseconds overall_deadline{30000};  // from the connect to the last byte
  std::size_t max_response_bytes = std::size_t{1} << 20;
};

// The request path under a base URL path: "/api/submit" appended, "/" and "" give
// "/api/submit".
std::string submission_request_path(const std::string& base_path);

// The complete HTTP/1.1 POST of `payload` for the parsed base URL.
std::string build_submission_request(const ParsedUrl& url, const std::string& payload);

// True once the head is complete and the body holds the bytes its Content-Length names;
// without that header the answer ends when the server closes.
bool response_complete(std::string_view response);

// Turns the collected server answer into a result: 201 is success (with the "id" text when
// present, a number as its digits), other codes give the user-facing error.
SubmissionResult interpret_response(std::string_view response);

// `text` with C0 and C1 control characters and malformed UTF-8 bytes replaced by '?', so
// that a server's text cannot drive the terminal.
std::string terminal_safe_text(std::string_view text);

// The status and body of an answer to a GET; `error` says why there is none.
struct HttpAnswer {
  int status = 0;
  std::string body;
  std::string error;
};

// Bytes other than letters, digits and "-._~" as %XX: one path segment or query value.
std::string percent_encode(std::string_view text);

// The complete HTTP/1.1 GET of `target` (an encoded path with its query, starting with "/")
// under the parsed base URL's path.
std::string build_get_request(const ParsedUrl& url, const std::string& target);

// Status code and body of a collected answer; "Invalid server response" without a status line
// or the end of the head. No chunked decoding: the server sends a Content-Length.
HttpAnswer split_response(std::string_view response);

// One exchange with the results server per call over a fresh TCP connection (no TLS, no
// retry, no keep-alive): a submission POST, or a GET of the read API.
// Network failures come back as the result's `error`; it does not throw for them.
class SubmissionClient {
 public:
  SubmissionClient() = default;
  explicit SubmissionClient(const ClientLimits& limits) : limits_(limits) {}

  SubmissionResult submit(const std::string& base_url, const std::string& payload) const;
  // GET of `target` (see build_get_request) under `base_url`; network failures in `error`.
  HttpAnswer fetch(const std::string& base_url, const std::string& target) const;

 private:
  // Connects, sends `request` and collects the answer; on a failure `error` is set.
  std::string exchange(const ParsedUrl& url, const std::string& request, std::string& error) const;
  ClientLimits limits_{};
};

}  // namespace vantorel
