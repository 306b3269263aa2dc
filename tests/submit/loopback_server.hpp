#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantorel::testing {

// What the server does on one connection once it has read the request.
struct ScriptedReply {
  enum class Kind {
    Send,           // send `bytes`, then close
    CloseSilently,  // close without sending a byte
    HoldOpen,       // never answer; close when the client does or the server stops
    HangUp,         // close at once without reading the request (recorded as empty)
  };
  Kind kind = Kind::Send;
  std::string bytes;
  std::size_t chunk_bytes = 0;         // 0: `bytes` in one piece
  std::chrono::milliseconds pause{0};  // between two chunks
  bool hold_after_send = false;        // Send: keep the connection open until the client closes
};

// A complete HTTP/1.1 answer with Content-Length and "Connection: close".
ScriptedReply http_reply(int status, std::string_view reason, std::string_view body);

// A one-thread HTTP server on 127.0.0.1 with an ephemeral port. Connections are served one
// after the other; connection i gets replies[i], the last reply repeats. Every wait is
// bounded and the destructor always stops and joins the thread.
class LoopbackServer {
 public:
  explicit LoopbackServer(ScriptedReply reply);
  explicit LoopbackServer(std::vector<ScriptedReply> replies);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base_url() const;

  // The requests received so far, byte for byte (head and Content-Length body; a request
  // cut short by the client is kept as far as it arrived).
  std::vector<std::string> requests() const;
  // Waits until `count` requests arrived or `timeout` passed; returns what arrived.
  std::vector<std::string> wait_for_requests(std::size_t count,
                                             std::chrono::milliseconds timeout) const;

  void stop();

 private:
  void run();
  void serve(int connection, const ScriptedReply& reply);
  std::string read_request(int connection);
  void hold_until_client_closes(int connection) const;
  // Sleeps up to `duration`; false when the server is stopping.
  bool pause_for(std::chrono::milliseconds duration) const;

  std::vector<ScriptedReply> replies_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace vantorel::testing
