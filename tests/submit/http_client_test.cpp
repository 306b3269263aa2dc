/*
 * Tests the result-submission HTTP client at two levels. The first is its pure helpers: URL
 * parsing, request paths, response completeness, response interpretation and terminal text
 * filtering. The second is SubmissionClient itself, run against a LoopbackServer on 127.0.0.1.
 * Each socket test starts a server scripted with the reply it must give and calls submit or fetch.
 * It then compares the returned result and, through wait_for_requests, the exact bytes the server
 * received. Short ClientLimits keep the cases with silent or slow servers brief, and every server
 * is destroyed at the end of its scope, which joins its thread.
 */
#include "submit/http_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "submit/loopback_server.hpp"

namespace vantorel {
namespace {

using testing::http_reply;
using testing::LoopbackServer;
using testing::ScriptedReply;
using namespace std::chrono_literals;

// Each case gives either the expected host, port and path or nullopt for a rejected URL. A missing
// port means 80 and a missing path means "/". The port's digits end at the first non-digit, so
// "8080abc/p" gives 8080 and "/p". A port must lie in 1..65535 and must not overflow. CR or LF in
// the host rejects the whole URL.
TEST(ParseUrl, SplitsHostPortAndPath) {
  struct Case {
    std::string url;
    std::optional<ParsedUrl> parsed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", ParsedUrl{"127.0.0.1", 8080, "/"}},
      {"http://results.example.org/bench", ParsedUrl{"results.example.org", 80, "/bench"}},
      {"ftp://h:81/a/b", ParsedUrl{"h", 81, "/a/b"}},  // the scheme is not looked at
      {"x://h: 99", ParsedUrl{"h", 99, "/"}},          // leading blanks are skipped
      {"http://h:8080abc/p", ParsedUrl{"h", 8080, "/p"}},
      {"ab", std::nullopt},
      {"localhost:8080", std::nullopt},
      {"http://h:abc", std::nullopt},
      {"http://h:", std::nullopt},
      {"http://h:0", std::nullopt},
      {"http://h:-1", std::nullopt},
      {"http://h:65536", std::nullopt},
      {"http://h:99999999999999999999", std::nullopt},
      {"http://h\r\nX-Injected: 1/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ParsedUrl parsed;
    // ASSERT, not EXPECT: when the verdict differs, comparing the fields is meaningless, and the
    // test stops at the first such case.
    ASSERT_EQ(parse_url(c.url, parsed), c.parsed.has_value());
    // For rejected URLs only the false return is checked.
    if (!c.parsed) continue;
    EXPECT_EQ(parsed.host, c.parsed->host);
    EXPECT_EQ(parsed.port, c.parsed->port);
    EXPECT_EQ(parsed.path, c.parsed->path);
  }
}

TEST(SubmissionRequestPath, AppendsTheSubmitPath) {
  struct Case {
    std::string base;
    std::string path;
  };
  // An empty base or "/" gives the bare submit path with no doubled slash; any other base is
  // followed by "/api/submit" as it stands.
  const Case cases[] = {
      {"/", "/api/submit"}, {"", "/api/submit"}, {"/results", "/results/api/submit"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(submission_request_path(c.base), c.path);
  }
}

TEST(InterpretResponse, FollowsTheStatusTable) {
  struct Case {
    std::string name;
    std::string response;
    bool success;
    std::string id_or_error;
  };
  const std::string head201 = "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\n\r\n";
  // Only 201 counts as success. Its id comes from "id" as a string or as the digits of a number,
  // and is empty for other values or when there is no body. A 200 is reported as unexpected, 4xx
  // codes take the "error" string or a generic rejection, and 5xx codes ask for a retry. A status
  // without digits, or a response with no line end, is invalid. Control bytes in an id or error
  // come back as '?'.
  const Case cases[] = {
      {"201 with id", head201 + R"({"id": "r-42","x":1})", true, "r-42"},
      {"201 with a numeric id", head201 + R"({"id": 42})", true, "42"},
      {"201 with a numeric id before other members", head201 + R"({"id":42,"status":"ok"})", true,
       "42"},
      {"201 with an id that is neither", head201 + R"({"id": null})", true, ""},
      {"201 without body", "HTTP/1.1 201 Created\r\n", true, ""},
      {"200", "HTTP/1.1 200 OK\r\n\r\n{}", false, "Unexpected response (HTTP 200)"},
      {"no reason phrase", "HTTP/1.1 201\r\n\r\n{\"id\":\"r7\"}", true, "r7"},
      {"no reason phrase, 409", "HTTP/1.1 409\r\n\r\n", false,
       "Server rejected submission (HTTP 409)"},
      {"short status line", "HTTP/1.1 20\r\n\r\n", false, "Unexpected response (HTTP 0)"},
      {"digits then letters", "HTTP/1.1 2xx Odd\r\n\r\n", false, "Unexpected response (HTTP 2)"},
      {"409 with error", "HTTP/1.1 409 Conflict\r\n\r\n{\"error\":\"Duplicate result\"}", false,
       "Duplicate result"},
      {"409 with empty body", "HTTP/1.1 409 Conflict\r\n\r\n", false,
       "Server rejected submission (HTTP 409)"},
      {"409 error key without quotes", "HTTP/1.1 409 Conflict\r\n\r\n{\"error\":5}", false, ""},
      {"400 body shorter than the key", "HTTP/1.1 400 Bad\r\n\r\n\"err\"", false,
       "Server rejected submission (HTTP 400)"},
      {"500", "HTTP/1.1 500 Internal Server Error\r\n\r\n{\"error\":\"x\"}", false,
       "Server error, please try again later"},
      {"503", "HTTP/1.1 503 Unavailable\r\n\r\n", false, "Server error, please try again later"},
      {"garbage status", "HTTP/1.1 abc Nonsense\r\n\r\n", false, "Invalid server response"},
      {"blank status", "HTTP/1.1     Nonsense\r\n\r\n", false, "Invalid server response"},
      {"empty", "", false, "Invalid server response"},
      {"one byte", "H", false, "Invalid server response"},
      {"no line end", "HTTP/1.1 201 Created", false, "Invalid server response"},
      {"escape sequence in id", head201 + "{\"id\":\"\x1b]0;owned\x07\"}", true, "?]0;owned?"},
      {"escape sequence in error", "HTTP/1.1 403 No\r\n\r\n{\"error\":\"\x1b[2Jbad\"}", false,
       "?[2Jbad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SubmissionResult result = interpret_response(c.response);
    EXPECT_EQ(result.success, c.success);
    // The member the case names is compared; the next line requires the other one to be empty, so
    // success and error never both carry text.
    EXPECT_EQ(c.success ? result.result_id : result.error, c.id_or_error);
    EXPECT_TRUE(c.success ? result.error.empty() : result.result_id.empty());
  }
}

TEST(ResponseComplete, AtTheEndOfTheContentLengthBody) {
  struct Case {
    std::string name;
    std::string response;
    bool complete;
  };
  // Complete only when three things hold: the head has ended with a blank line, a Content-Length
  // field sits inside the head (any case, with or without a blank), and that many body bytes have
  // arrived. Here {"id":42} is 9 bytes, and 5 of them are not enough. Without a usable length the
  // client must read until the server closes.
  const Case cases[] = {
      {"whole body", "HTTP/1.1 201 Created\r\nContent-Length: 9\r\n\r\n{\"id\":42}", true},
      {"body still coming", "HTTP/1.1 201 Created\r\nContent-Length: 9\r\n\r\n{\"id\"", false},
      {"head still coming", "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n", false},
      {"any case, no blank", "HTTP/1.1 201\r\nX: y\r\ncontent-length:0\r\n\r\n", true},
      {"no length: until the server closes", "HTTP/1.1 201 Created\r\n\r\n{}", false},
      {"malformed length", "HTTP/1.1 201 Created\r\nContent-Length: x\r\n\r\n", false},
      {"length in the body only", "HTTP/1.1 201 Created\r\n\r\nContent-Length: 0\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(response_complete(c.response), c.complete);
  }
}

// A server that keeps the connection open after a complete answer: the client stops at the
// end of the body instead of waiting for its read time-out.
TEST(SubmissionClient, StopsReadingAtTheEndOfTheBody) {
  ScriptedReply reply = http_reply(201, "Created", R"({"id":42})");
  // The server keeps the connection open after the reply, so only the Content-Length check can end
  // the read early.
  reply.hold_after_send = true;
  LoopbackServer server(reply);
  ClientLimits patient;
  patient.io_timeout = 20s;
  // Long limits make a wait for the server's close stand out: the check below allows under 10 s,
  // half the read time-out.
  patient.overall_deadline = 40s;
  const auto start = std::chrono::steady_clock::now();
  const SubmissionResult result = SubmissionClient(patient).submit(server.base_url(), "{}");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.result_id, "42");
  EXPECT_LT(waited, patient.io_timeout / 2);  // it did not wait for the server to close
}

TEST(TerminalSafeText, ReplacesControlCharactersAndMalformedBytes) {
  struct Case {
    std::string name;
    std::string text;
    std::string safe;
  };
  // Each C0 control, DEL and C1 control becomes a single '?', whether the C1 arrives as a two-byte
  // UTF-8 sequence or as a lone byte. Valid multibyte letters pass unchanged, while every byte of
  // a truncated or overlong sequence becomes its own '?'.
  const Case cases[] = {
      {"plain", "result 17", "result 17"},
      {"C0 and DEL", "a\tb\nc\x7f", "a?b?c?"},
      {"ANSI sequence", "\x1b[31mred", "?[31mred"},
      {"UTF-8 letters kept", "Jos\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "Jos\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"C1 CSI as UTF-8",
       "\xc2\x9b"
       "31m",
       "?31m"},
      {"lone C1 byte",
       "\x9b"
       "31m",
       "?31m"},
      {"truncated sequence", "\xe2\x82", "??"},
      {"overlong slash", "\xc0\xaf", "??"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal_safe_text(c.text), c.safe);
  }
}

TEST(SubmissionClient, SendsTheRequestByteForByte) {
  LoopbackServer server(http_reply(201, "Created", R"({"id":"r1"})"));
  const std::string payload = R"({"nickname":"a"})";
  const SubmissionResult result = SubmissionClient{}.submit(server.base_url(), payload);
  EXPECT_TRUE(result.success) << result.error;
  // The server records a request before it answers, so it is already stored once submit has
  // returned.
  const auto requests = server.wait_for_requests(1, 5s);
  ASSERT_EQ(requests.size(), 1u);
  // Host carries no port, and Content-Length 16 is the byte count of {"nickname":"a"}.
  EXPECT_EQ(requests[0],
            "POST /api/submit HTTP/1.1\r\n"
            "Host: 127.0.0.1\r\n"
            "Content-Type: application/json\r\n"
            "Content-Length: 16\r\n"
            "Connection: close\r\n"
            "\r\n"
            R"({"nickname":"a"})");
}

// A request far larger than the socket buffers arrives whole.
TEST(SubmissionClient, SendsLargePayloadsCompletely) {
  LoopbackServer server(http_reply(201, "Created", R"({"id":"big"})"));
  // 8 MiB of 'p' framed by a quote at each end.
  std::string payload(8u << 20, 'p');
  payload.front() = '"';
  payload.back() = '"';
  const SubmissionResult result =
      SubmissionClient{}.submit(server.base_url() + "/results", payload);
  EXPECT_TRUE(result.success) << result.error;
  const auto requests = server.wait_for_requests(1, 5s);
  ASSERT_EQ(requests.size(), 1u);
  const std::string& request = requests[0];
  // rfind with position 0 tests only the prefix: the base path /results comes before the submit
  // path.
  EXPECT_EQ(request.rfind("POST /results/api/submit HTTP/1.1\r\n", 0), 0u);
  ASSERT_GE(request.size(), payload.size());
  // The payload must end the request byte for byte, so no part of it was lost or reordered.
  EXPECT_TRUE(request.compare(request.size() - payload.size(), payload.size(), payload) == 0);
}

// A reply of the given kind with no bytes, for the kinds that never send anything.
ScriptedReply kind(ScriptedReply::Kind k) {
  ScriptedReply reply;
  reply.kind = k;
  return reply;
}

// A valid 201 answer whose status line only ends after several seconds of trickling.
ScriptedReply slow_trickle() {
  // The status line is 9 + 3 + 1 + 7 + 300 + 2 = 322 bytes. At one byte per 20 ms it needs about
  // 6.4 s to end, far past the 400 ms deadline the case sets.
  ScriptedReply reply = http_reply(201, "Created" + std::string(300, '.'), R"({"id":"slow"})");
  reply.chunk_bytes = 1;
  reply.pause = 20ms;
  return reply;
}

// The body with the id lies beyond the response size cap.
ScriptedReply huge_reply() {
  ScriptedReply reply;
  // 2 MiB of padding in one header field. The case below expects success with an empty id: the
  // status line fits under the cap, and the body does not.
  reply.bytes = "HTTP/1.1 201 Created\r\nX-Padding: " + std::string(2u << 20, 'x') +
                "\r\n\r\n{\"id\":\"late\"}";
  return reply;
}

TEST(SubmissionClient, InterpretsScriptedServers) {
  ClientLimits quick;
  // 300 ms, so the case whose server never answers fails quickly.
  quick.io_timeout = 300ms;
  ClientLimits trickle_limits;
  trickle_limits.io_timeout = 5s;  // every byte comes in time; only the deadline ends it
  trickle_limits.overall_deadline = 400ms;
  struct Case {
    std::string name;
    ScriptedReply reply;
    ClientLimits limits;
    bool success;
    std::string id_or_error;
  };
  const Case cases[] = {
      {"201 with id", http_reply(201, "Created", R"({"id": "r-42"})"), {}, true, "r-42"},
      {"200", http_reply(200, "OK", "{}"), {}, false, "Unexpected response (HTTP 200)"},
      {"409 with error",
       http_reply(409, "Conflict", R"({"error":"Duplicate result"})"),
       {},
       false,
       "Duplicate result"},
      {"409 without error",
       http_reply(409, "Conflict", ""),
       {},
       false,
       "Server rejected submission (HTTP 409)"},
      {"500",
       http_reply(500, "Internal Server Error", ""),
       {},
       false,
       "Server error, please try again later"},
      {"closes without a byte",
       kind(ScriptedReply::Kind::CloseSilently),
       {},
       false,
       "Invalid server response"},
      {"garbage status",
       ScriptedReply{ScriptedReply::Kind::Send, "HTTP/1.1 ok! Fine\r\n\r\n"},
       {},
       false,
       "Invalid server response"},
      {"never answers", kind(ScriptedReply::Kind::HoldOpen), quick, false,
       "Invalid server response"},
      {"slow trickle", slow_trickle(), trickle_limits, false, "Invalid server response"},
      {"huge reply", huge_reply(), {}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case. It is destroyed at the end of the iteration, which also ends a
    // HoldOpen wait.
    LoopbackServer server(c.reply);
    const SubmissionResult result =
        SubmissionClient(c.limits).submit(server.base_url(), R"({"k":1})");
    EXPECT_EQ(result.success, c.success);
    EXPECT_EQ(c.success ? result.result_id : result.error, c.id_or_error);
    // Every scripted server, even the silent or hanging ones, must have received exactly one
    // request, so each failure here came after the request was sent.
    EXPECT_EQ(server.wait_for_requests(1, 5s).size(), 1u);
  }
}

// The hang-up resets the connection while the request is still going out; the process must
// not get SIGPIPE.
TEST(SubmissionClient, ReportsAHangUpDuringTheRequest) {
  LoopbackServer server(kind(ScriptedReply::Kind::HangUp));
  const SubmissionResult result =
      SubmissionClient{}.submit(server.base_url(), std::string(64u << 20, 'x'));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, "Failed to send request");
}

TEST(SubmissionClient, ReportsLocalFailures) {
  // A bound socket that does not listen refuses connections and keeps its port taken.
  const int idle = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(idle, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 lets the kernel pick a free port; getsockname then reads back the one chosen.
  ASSERT_EQ(::bind(idle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(idle, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string refusing = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  struct Case {
    std::string url;
    std::string error;
  };
  // The non-numeric port and the missing scheme fail while the URL is parsed. An empty host gets
  // past that step and fails at name resolution, and the message ends with nothing after its
  // colon.
  const Case cases[] = {
      {refusing, "Failed to connect to server"},
      {"http://127.0.0.1:http", "Invalid URL format"},
      {"127.0.0.1:8080", "Invalid URL format"},
      {"http://:8080", "Failed to resolve hostname: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const SubmissionResult result = SubmissionClient{}.submit(c.url, "{}");
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, c.error);
  }
  ::close(idle);
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

// The read API's GET: the request as sent under a base path, and the answers a scripted
// server gives back as status and body, or as the reason there is none.
TEST(SubmissionClientFetch, SendsTheGetAndSplitsTheAnswer) {
  // Three replies, one per connection in order: a 200 with a body, a 404 without one, then a close
  // without a byte. The last one repeats for any later connection.
  testing::LoopbackServer server(
      {testing::http_reply(200, "OK", R"({"count":3})"), testing::http_reply(404, "Not Found", ""),
       testing::ScriptedReply{testing::ScriptedReply::Kind::CloseSilently, {}}});
  // The path is appended to the base path as given, with its escape and query string untouched.
  const HttpAnswer ok = SubmissionClient{}.fetch(server.base_url() + "/bench",
                                                 "/api/cpus/V/M%20X/summary?kind=compute");
  EXPECT_EQ(ok.error, "");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"count":3})");
  const auto requests = server.wait_for_requests(1, std::chrono::seconds(5));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0],
            "GET /bench/api/cpus/V/M%20X/summary?kind=compute HTTP/1.1\r\n"
            "Host: 127.0.0.1\r\n"
            "Accept: application/json\r\n"
            "Connection: close\r\n"
            "\r\n");

  // A 404 is an answer, not a failure: fetch reports the status and leaves error empty, while
  // submit turns statuses into messages.
  const HttpAnswer missing = SubmissionClient{}.fetch(server.base_url(), "/x");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.error, "");
  const HttpAnswer silent = SubmissionClient{}.fetch(server.base_url(), "/x");
  EXPECT_EQ(silent.error, "Invalid server response");
  // A URL without a scheme gets the same message as submit gives for it.
  EXPECT_EQ(SubmissionClient{}.fetch("bench.lab", "/x").error, "Invalid URL format");
}

TEST(PercentEncode, KeepsUnreservedBytesOnly) {
  // Only letters, digits, '-', '_', '.' and '~' stay. Every other byte, including '/', '%' and
  // each byte of a multibyte letter, becomes '%' and two uppercase hex digits; a space becomes
  // %20.
  EXPECT_EQ(percent_encode("AMD Ryzen 9 7950X 16-Core Processor"),
            "AMD%20Ryzen%209%207950X%2016-Core%20Processor");
  EXPECT_EQ(percent_encode("a/b?c&d=e%f_g.h~\xC3\xA9"), "a%2Fb%3Fc%26d%3De%25f_g.h~%C3%A9");
}

}  // namespace
}  // namespace vantorel
