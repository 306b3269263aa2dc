/*
 * Implements the scripted HTTP server the client tests run against. One background thread accepts
 * loopback connections one at a time and reads each request up to its Content-Length body. It
 * records the request under mutex_, wakes waiters through arrived_, then acts out the
 * ScriptedReply chosen for that connection. Every socket is non-blocking, and every wait is split
 * into 20 ms polls or sleeps that recheck stopping_, so stop() can join the thread promptly.
 * Per-connection reads are capped at 10 s and holds at 60 s.
 */
#include "submit/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace vantorel::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTickMs = 20;  // how often a wait looks at the stop flag
constexpr std::chrono::seconds kRequestLimit{10};
constexpr std::chrono::seconds kHoldLimit{60};

// The declared body length, 0 without a Content-Length field.
std::size_t content_length(std::string_view head) {
  // A lowercased copy lets the field name match in any case. The search needs a line end before
  // the name, so a field can only match after the status line.
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  const std::size_t field = lower.find("\r\ncontent-length:");
  if (field == std::string::npos) return 0;
  // 17 is the length of "\r\ncontent-length:". For example, "\r\nContent-Length:  42" skips both
  // blanks and reads 42. A value that starts with a non-digit reads as 0.
  std::size_t i = field + 17;
  while (i < lower.size() && lower[i] == ' ') ++i;
  std::size_t value = 0;
  for (; i < lower.size() && std::isdigit(static_cast<unsigned char>(lower[i])); ++i) {
    value = value * 10 + static_cast<std::size_t>(lower[i] - '0');
  }
  return value;
}

// Waits for `events` for one tick; true when the socket is ready (or failed).
bool ready_within_tick(int fd, short events) {
  pollfd entry{fd, events, 0};
  // poll also reports errors and hang-ups as ready, so the following recv or send meets them at
  // once.
  return ::poll(&entry, 1, kTickMs) > 0;
}

}  // namespace

ScriptedReply http_reply(int status, std::string_view reason, std::string_view body) {
  ScriptedReply reply;
  reply.bytes = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n" +
                "Content-Type: application/json\r\n" +
                "Content-Length: " + std::to_string(body.size()) + "\r\n" +
                "Connection: close\r\n\r\n" + std::string(body);
  return reply;
}

LoopbackServer::LoopbackServer(ScriptedReply reply)
    : LoopbackServer(std::vector<ScriptedReply>{std::move(reply)}) {}

LoopbackServer::LoopbackServer(std::vector<ScriptedReply> replies) : replies_(std::move(replies)) {
  // With no replies there would be nothing to index. The default is Send with no bytes, which only
  // shuts down the write side.
  if (replies_.empty()) replies_.push_back(ScriptedReply{});
  // Non-blocking, so an accept4 after poll cannot hang if the pending connection has gone.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("loopback server: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("loopback server: bind/listen failed");
  }
  port_ = ntohs(address.sin_port);
  // Started last, once listener_ and port_ are set, because run reads them from the new thread.
  thread_ = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer() {
  // Joined before the listener is closed, so the thread never polls a closed descriptor.
  stop();
  if (listener_ >= 0) ::close(listener_);
}

std::string LoopbackServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> LoopbackServer::requests() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> LoopbackServer::wait_for_requests(
    std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns when the timeout passes even if fewer than count requests arrived; callers check the
  // size.
  arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  return requests_;
}

void LoopbackServer::stop() {
  // run and every wait see the flag within one tick, so join returns soon, even in the middle of a
  // 60 s hold.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

bool LoopbackServer::pause_for(std::chrono::milliseconds duration) const {
  const auto until = Clock::now() + duration;
  while (!stopping_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return true;
    // Sleeps in ticks so a stop is noticed within 20 ms.
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(kTickMs)));
  }
  return false;
}

void LoopbackServer::run() {
  std::size_t served = 0;
  while (!stopping_) {
    if (!ready_within_tick(listener_, POLLIN)) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection < 0) continue;
    // Connection i gets replies[i]; once served passes the last index, the final reply repeats.
    serve(connection, replies_[std::min(served, replies_.size() - 1)]);
    ::close(connection);
    ++served;
  }
}

std::string LoopbackServer::read_request(int connection) {
  std::string request;
  char buffer[65536];
  const auto give_up = Clock::now() + kRequestLimit;
  while (!stopping_ && Clock::now() < give_up) {
    const std::size_t head_end = request.find("\r\n\r\n");
    // Done once the blank line and the whole declared body have arrived. The head is passed up to
    // and including its last header's line end.
    if (head_end != std::string::npos &&
        request.size() >= head_end + 4 + content_length(request.substr(0, head_end + 2))) {
      break;
    }
    if (!ready_within_tick(connection, POLLIN)) continue;
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n > 0) {
      request.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      break;
    }
  }
  return request;
}

void LoopbackServer::serve(int connection, const ScriptedReply& reply) {
  std::string request =
      reply.kind == ScriptedReply::Kind::HangUp ? std::string() : read_request(connection);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(request));
  }
  // Recorded and announced before any reply, so a client that has returned from submit finds its
  // request already stored.
  arrived_.notify_all();

  switch (reply.kind) {
    case ScriptedReply::Kind::CloseSilently:
    case ScriptedReply::Kind::HangUp:
      return;
    case ScriptedReply::Kind::HoldOpen:
      hold_until_client_closes(connection);
      return;
    case ScriptedReply::Kind::Send:
      break;
  }

  // A chunk_bytes of 0 sends the whole reply as one piece, with no pauses.
  const std::size_t chunk = reply.chunk_bytes == 0 ? reply.bytes.size() : reply.chunk_bytes;
  std::size_t sent = 0;
  const auto give_up = Clock::now() + kHoldLimit;
  while (sent < reply.bytes.size() && !stopping_ && Clock::now() < give_up) {
    // The pause comes only between chunks, never before the first, and a stop during it abandons
    // the rest.
    if (sent > 0 && reply.chunk_bytes != 0 && !pause_for(reply.pause)) return;
    const std::size_t end = std::min(reply.bytes.size(), sent + chunk);
    while (sent < end && !stopping_ && Clock::now() < give_up) {
      if (!ready_within_tick(connection, POLLOUT)) continue;
      // MSG_NOSIGNAL: if the client has gone, send returns an error here instead of raising
      // SIGPIPE in the test process.
      const ssize_t n = ::send(connection, reply.bytes.data() + sent, end - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        return;  // the client has gone
      }
    }
  }
  if (reply.hold_after_send) {
    hold_until_client_closes(connection);
    return;
  }
  ::shutdown(connection, SHUT_WR);
}

void LoopbackServer::hold_until_client_closes(int connection) const {
  // Until the client gives up (end of stream or error) or the server stops.
  const auto give_up = Clock::now() + kHoldLimit;
  char sink[512];
  while (!stopping_ && Clock::now() < give_up) {
    if (!ready_within_tick(connection, POLLIN)) continue;
    const ssize_t n = ::recv(connection, sink, sizeof sink, 0);
    // Bytes the client still sends are discarded; only end of stream or a hard error ends the hold
    // early.
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
  }
}

}  // namespace vantorel::testing
