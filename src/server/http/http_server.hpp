#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "server/http/router.hpp"

namespace vantorel {

// What one client may cost the server. Every limit is enforced while the request is read,
// before anything past it is buffered.
struct HttpLimits {
  std::size_t max_head_bytes = 16 * 1024;  // request line and headers together (431)
  std::size_t max_headers = 100;           // (431)
  std::size_t max_body = 65536;            // whatever the framing, chunked included (413)
  std::chrono::milliseconds head_timeout{10000};  // from the first byte, or the accept (408)
  std::chrono::milliseconds body_timeout{30000};  // the whole body (408)
  std::chrono::milliseconds idle_timeout{5000};   // a kept-alive connection between requests
  std::chrono::milliseconds write_timeout{10000};
  std::size_t max_connections = 1024;
  std::size_t max_connections_per_address = 32;
  std::size_t workers = 4;         // threads that run the handlers
  std::size_t queue_length = 256;  // requests waiting for a worker; past it, 503 at once
};

// One line on standard error in a single write, so that lines of concurrent events never
// interleave. Control bytes are replaced.
void write_log_line(std::string_view text);

// An event-driven HTTP/1.1 server: one thread waits on every connection, handlers run on a
// bounded pool of workers, so an idle or slow connection costs no thread.
class HttpServer {
 public:
  HttpServer(const Router& router, const HttpLimits& limits);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on host:port (port 0: any free port); the port bound, or -1.
  int bind(const std::string& host, int port);
  // Serves until stop(); returns at once when bind() did not succeed.
  void run();
  // From any thread, before or during run().
  void stop();

  struct Impl;  // the source file's; public so that its connections can name it

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel
