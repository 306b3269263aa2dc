// The HTTP transport against clients that misbehave: malformed or oversized framing, and
// connections that send slowly or not at all. Real server program, raw loopback sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "server/http/http_message.hpp"
#include "server/http/router.hpp"
#include "server_fixtures.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ServerProcess;
using testing::TempDir;

// A loopback connection to `port` from `source` (127.0.0.1 or another loopback address).
int connect_from(const char* source, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  // Port 0 lets the kernel choose the local port.
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<std::uint16_t>(port));
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote), 0);
  return fd;
}

// Reads what is there within `wait`; "<closed>" is appended when the peer closed.
std::string read_for(int fd, std::chrono::milliseconds wait) {
  std::string received;
  const auto deadline = Clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A timeout or poll error ends the read, keeping whatever arrived.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[65536];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    // A return of 0 is an orderly close; an error is also reported as "<closed>".
    if (got <= 0) {
      received += "<closed>";
      break;
    }
    received.append(buffer, static_cast<std::size_t>(got));
  }
  return received;
}

// Sends `head`, then `filler` bytes of 'x' for as long as the server takes them (it may
// answer and close first), then reads the answer.
std::string exchange(int port, const std::string& head, std::size_t filler) {
  const int fd = connect_from("127.0.0.1", port);
  std::size_t sent = 0;
  const std::string data = head;
  // If even the head cannot be sent, `sent` is set to `filler` so the filler loop is skipped.
  if (send(fd, data.data(), data.size(), MSG_NOSIGNAL) < 0) sent = filler;
  const std::string chunk(64 * 1024, 'x');
  // Non-blocking mode keeps send from hanging once the server stops reading and the socket buffer
  // fills.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const auto deadline = Clock::now() + 20s;
  while (sent < filler && Clock::now() < deadline) {
    pollfd p{fd, POLLOUT | POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    // Anything readable, or a hang-up, means the server has answered or dropped the connection, so
    // pushing more bytes is pointless.
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) break;  // answered, or gone
    const ssize_t n = send(fd, chunk.data(), std::min(chunk.size(), filler - sent), MSG_NOSIGNAL);
    // EAGAIN means the buffer is full; the loop polls again. Any other error ends the sending.
    if (n < 0 && errno != EAGAIN) break;
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  // Blocking mode is restored for read_for, which bounds its own waits with poll.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const std::string answer = read_for(fd, 5s);
  close(fd);
  return answer;
}

// Resident memory in KiB, read from the VmRSS line of /proc/<pid>/status, or -1 if that line is
// absent. std::stol skips the leading spaces and stops at " kB".
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(HttpTransport, FramingThatCannotBeServedIsRefusedWithoutBuffering) {
  TempDir dir;
  // The 4096-byte body limit is what the 413 cases exceed.
  ServerProcess server({"--database=sqlite:" + dir.path() + "/r.db", "--rate-limit=0",
                        "--max-body=4096"},
                       dir.path() + "/server.log");
  const std::string post = "POST /api/submit HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  std::string many_headers = "GET /healthz HTTP/1.1\r\nHost: x\r\n";
  // 150 small headers, meant to pass the server's header count limit while staying short.
  for (int i = 0; i < 150; ++i) many_headers += "X-" + std::to_string(i) + ": 1\r\n";
  struct Case {
    const char* name;
    std::string head;
    std::size_t filler;
    const char* status_line;
  };
  // A filler of 64u << 20 is 64 MiB offered after the head. A chunk size of hex 100000 is 1048576
  // bytes, far over 4096.
  const Case cases[] = {
      {"chunked body past the limit", post + "Transfer-Encoding: chunked\r\n\r\n100000\r\n",
       64u << 20, "HTTP/1.1 413"},
      {"endless header line", "GET /healthz HTTP/1.1\r\nX-Long: ", 64u << 20, "HTTP/1.1 431"},
      {"endless request line", "GET /", 64u << 20, "HTTP/1.1 431"},
      {"too many headers", many_headers + "\r\n", 0, "HTTP/1.1 431"},
      {"length and chunked", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 0,
       "HTTP/1.1 400"},
      {"two lengths", post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", 0, "HTTP/1.1 400"},
      {"unknown transfer coding", post + "Transfer-Encoding: gzip\r\n\r\n", 0, "HTTP/1.1 400"},
      {"bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 0, "HTTP/1.1 400"},
      {"continue over the limit", post + "Content-Length: 1000000\r\nExpect: 100-continue\r\n\r\n",
       0, "HTTP/1.1 413"},
      {"declared length over the limit", post + "Content-Length: 100000000\r\n\r\n", 0,
       "HTTP/1.1 413"},
      {"continue within the limit",
       post + "Content-Length: 2\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n", 0,
       "HTTP/1.1 100 Continue"},
      {"put on the submission path",
       "PUT /api/submit HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       0, "HTTP/1.1 405"},
      {"options on the submission path",
       "OPTIONS /api/submit HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 0,
       "HTTP/1.1 405"},
  };
  // The memory baseline is taken before any hostile request, so the check below measures only what
  // those requests left behind.
  const long before = resident_kib(server.pid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = exchange(server.port(), c.head, c.filler);
    EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << answer.substr(0, 200);
    // Each 405 must also list the allowed method.
    if (answer.rfind("HTTP/1.1 405", 0) == 0) {
      EXPECT_NE(answer.find("Allow: POST\r\n"), std::string::npos) << answer;
    }
  }
  // Tens of megabytes were offered; none of them was kept.
  EXPECT_LT(resident_kib(server.pid()) - before, 32 * 1024);

  // HEAD answers with the GET's length and no body; the connection stays usable.
  const int fd = connect_from("127.0.0.1", server.port());
  // A HEAD and a GET are pipelined on one connection, so the GET's answer shows that the HEAD left
  // the connection usable.
  const std::string heads = "HEAD /healthz HTTP/1.1\r\nHost: x\r\n\r\nGET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(send(fd, heads.data(), heads.size(), MSG_NOSIGNAL), static_cast<ssize_t>(heads.size()));
  std::string both = read_for(fd, 2s);
  close(fd);
  // The search starts at offset 1 to skip the first status line and find the second.
  const auto second = both.find("HTTP/1.1", 1);
  ASSERT_EQ(both.rfind("HTTP/1.1 200", 0), 0u) << both;
  ASSERT_NE(second, std::string::npos) << both;
  // The HEAD's header block must end right where the GET's status line begins.
  EXPECT_EQ(both.substr(second - 4, 4), "\r\n\r\n") << both;  // no body after the HEAD's head
  EXPECT_NE(both.find("Content-Length: ", 0), std::string::npos);
}

// Connections doing one slow thing each, and a health probe from another address meanwhile.
enum class Slow { DripHeader, Silent, DripBody };

// Each slow behavior is tried with 64 connections and with one more than the per-address limit.
// Meanwhile a probe from another address must keep answering quickly.
TEST(HttpTransportSlow, SlowClientsAreCutAtTheirDeadlineAndStallNobody) {
  TempDir dir;
  constexpr int kPerAddress = 8;
  ServerProcess server({"--database=sqlite:" + dir.path() + "/r.db", "--rate-limit=0",
                        "--head-timeout=1", "--body-timeout=2", "--idle-timeout=1",
                        "--max-connections-per-address=" + std::to_string(kPerAddress)},
                       dir.path() + "/server.log");
  const std::string probe = "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  for (const Slow kind : {Slow::DripHeader, Slow::Silent, Slow::DripBody}) {
    // 64 is far past the per-address limit of 8; 9 is just one over it.
    for (const int count : {64, kPerAddress + 1}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " x " + std::to_string(count));
      std::vector<int> fds;
      for (int i = 0; i < count; ++i) {
        fds.push_back(connect_from("127.0.0.1", server.port()));
        // The head declares 1000 body bytes, so the connection then waits on a body that arrives
        // one byte per round.
        if (kind == Slow::DripBody) {
          const std::string head =
              "POST /api/submit HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
              "Content-Length: 1000\r\n\r\n";
          send(fds.back(), head.data(), head.size(), MSG_NOSIGNAL);
        }
      }
      const auto started = Clock::now();
      // duration::max() marks a connection as not yet closed.
      std::vector<Clock::duration> closed_after(fds.size(), Clock::duration::max());
      Clock::duration slowest_probe{};
      while (Clock::now() - started < 4s) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
          if (closed_after[i] != Clock::duration::max()) continue;
          // Silent connections send nothing; the others drip one byte per round, roughly every 200
          // ms plus the probe time.
          if (kind != Slow::Silent) send(fds[i], "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          char buffer[4096];
          const ssize_t got = recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT);
          // A return of 0 is a close; an error other than EAGAIN (for example a reset) also counts
          // as closed.
          if (got == 0 || (got < 0 && errno != EAGAIN)) closed_after[i] = Clock::now() - started;
          if (got > 0) {  // an answer (408): wait for the close that follows
            // Drains the answer until the server closes, so the time recorded is the close, not
            // the answer.
            while (recv(fds[i], buffer, sizeof buffer, 0) > 0) {
            }
            closed_after[i] = Clock::now() - started;
          }
        }
        const auto asked = Clock::now();
        const int p = connect_from("127.0.0.2", server.port());
        send(p, probe.data(), probe.size(), MSG_NOSIGNAL);
        const std::string answer = read_for(p, 2s);
        close(p);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
        slowest_probe = std::max(slowest_probe, Clock::now() - asked);
        std::this_thread::sleep_for(200ms);
      }
      EXPECT_LT(slowest_probe, 200ms);
      // Past the per-address limit a connection is closed at once; the others by the
      // deadline of what they were doing (1 s for a head, 2 s for a body), with slack.
      const auto deadline = kind == Slow::DripBody ? 2s : 1s;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        // The slack gives 2.5 s for heads and 3.5 s for bodies, both inside the 4 s watching loop.
        EXPECT_LT(closed_after[i], deadline + 1500ms) << "connection " << i;
        close(fds[i]);
      }
    }
  }
}

TEST(Router, RoutesByMethodAndPath) {
  Router router;
  router.Get("/things/([0-9]+)", [](const HttpRequest& req, HttpResponse& res) {
    // matches[1] is the regex capture. The q parameter arrives decoded: a+b%21 becomes "a b!".
    res.set_content("thing " + req.matches[1].str() + " " + req.get_param_value("q"), "text/plain");
  });
  router.Post("/things", [](const HttpRequest&, HttpResponse& res) { res.status = 201; });
  router.Get("/broken", [](const HttpRequest&, HttpResponse&) { throw std::runtime_error("x"); });
  router.set_error_handler([](const HttpRequest&, HttpResponse& res) {
    res.set_content("error " + std::to_string(res.status), "text/plain");
  });
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
    const char* allow;
  };
  // HEAD is served by the GET handler, and the router keeps the body it produced; with q absent
  // the body is "thing 12 ". A 405 lists the methods the path allows: POST for /things, and "GET,
  // HEAD" for the GET pattern.
  const Case cases[] = {
      {"GET", "/things/12?q=a+b%21", 200, "thing 12 a b!", ""},
      {"HEAD", "/things/12", 200, "thing 12 ", ""},
      {"POST", "/things", 201, "", ""},
      {"DELETE", "/things", 405, "error 405", "POST"},
      {"PUT", "/things/3", 405, "error 405", "GET, HEAD"},
      {"GET", "/things/x", 404, "error 404", ""},
      {"GET", "/things/12/more", 404, "error 404", ""},
      {"GET", "/broken", 500, "error 500", ""},
      {"GET", "/%74hings/7", 200, "thing 7 ", ""},  // matched after decoding
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    HttpRequest req;
    req.method = c.method;
    req.target = c.target;
    // parse_target splits the target into the decoded path and the query parameters before
    // dispatch.
    ASSERT_TRUE(parse_target(req.target, req.path, req.params));
    HttpResponse res;
    router.dispatch(req, res);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(res.get_header_value("Allow"), c.allow);
  }
  std::string path;
  std::multimap<std::string, std::string> params;
  // Targets that are refused: a bad percent escape, an absolute URL, the asterisk form, and a
  // truncated escape in the query.
  for (const char* bad : {"/a%zz", "http://elsewhere/", "*", "/a?b=%"}) {
    EXPECT_FALSE(parse_target(bad, path, params)) << bad;
  }
}

}  // namespace
}  // namespace vantorel
