/*
 * Runs an HTTP/1.1 server on Boost.Beast: one io_context thread accepts connections and drives
 * every socket, while a thread pool runs the router's handlers. Each accepted socket becomes a
 * shared Connection that moves through waiting, reading the head, optionally sending 100 Continue,
 * reading the body, handing the request to a worker, and writing the answer back through a post to
 * the connection's executor. Error answers of the transport's own skip the workers and go straight
 * through the router's error completion. One timer per connection bounds each phase, and a
 * generation counter stops a stale expiry from cancelling a later phase. Impl holds the shared
 * state: connection counts under a mutex, atomic queue and in-flight counters, and the stopping
 * flag that stop() sets before waiting for in-flight answers.
 */
#include "server/http/http_server.hpp"

#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "server/time_text.hpp"

namespace vantorel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The whole line is built first so it can go out in one write; bytes below 0x20 and DEL become
// '?', so "a\nb" is logged as "a?b" and a logged value cannot split the line.
void write_log_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    line += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  line += '\n';
  // The function-local mutex serialises writers in this process, and a partial write loops on the
  // remainder, so lines from concurrent connections never interleave.
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    // EINTR retries the same write; any other failure, or a write of zero bytes, silently drops
    // the rest of the line.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

namespace {

// Bytes read and thrown away after an error answer, so that the client sees the answer
// rather than a reset for the request it is still sending.
constexpr std::size_t kLingerBytes = 256 * 1024;
// Lingering ends at whichever comes first: kLingerTime elapsing, or more than kLingerBytes
// discarded.
constexpr std::chrono::milliseconds kLingerTime{1000};
// How long a stopping server waits for the answers of requests already read.
constexpr std::chrono::seconds kStopGrace{10};

}  // namespace

struct HttpServer::Impl {
  // A workers count of 0 is raised to 1, so the pool always has a thread to run handlers.
  Impl(const Router& router_in, const HttpLimits& limits_in)
      : router(router_in), limits(limits_in), workers(limits_in.workers == 0 ? 1 : limits_in.workers) {}

  // A new connection from `address`, unless that address or everyone is at the limit.
  bool admit(const std::string& address) {
    const std::lock_guard lock(connections_mutex);
    // operator[] inserts a zero entry for an address not seen before; if the connection is then
    // refused while that address has none open, the entry is erased so refused addresses do not
    // pile up in the map.
    std::size_t& mine = per_address[address];
    if (open >= limits.max_connections || mine >= limits.max_connections_per_address) {
      if (mine == 0) per_address.erase(address);
      return false;
    }
    ++open;
    ++mine;
    return true;
  }

  void release(const std::string& address) {
    const std::lock_guard lock(connections_mutex);
    // Runs from each Connection's destructor, so it balances admit() once per admitted connection;
    // an address entry is removed when its count reaches zero.
    --open;
    const auto it = per_address.find(address);
    if (it != per_address.end() && --it->second == 0) per_address.erase(it);
  }

  void accept();
  // Stops the I/O once every request read has been answered, or at `give_up`.
  void wait_for_answers(Clock::time_point give_up);

  const Router& router;
  const HttpLimits limits;
  std::mutex connections_mutex;
  // Admitted connections, in total and by address; read and changed only under connections_mutex.
  std::size_t open = 0;
  std::unordered_map<std::string, std::size_t> per_address;
  std::atomic<std::size_t> waiting{0};  // requests handed to the workers, not yet started
  std::atomic<std::size_t> busy{0};     // requests read and not yet answered
  // Set once by stop(); respond() reads it to drop keep-alive, so connections close after their
  // current answer.
  std::atomic<bool> stopping{false};
  // Destroyed in reverse order: the workers' queued work (which holds connections) before
  // the I/O context that the connections' sockets belong to.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::thread_pool workers;
  // Set by a successful bind(); run() returns at once without it.
  bool bound = false;
};

namespace {

// Every asynchronous handler captures shared_from_this(), so a connection lives as long as some
// operation on it is pending; when the last handler returns without starting another, it is
// destroyed and its slot is released.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // The flat buffer's maximum is max_head_bytes plus 64 KiB; reads that would grow it past that
  // fail with buffer_overflow, which on_head answers with 431 and on_body with 413.
  Connection(tcp::socket socket, HttpServer::Impl& server, std::string address)
      : stream_(std::move(socket)),
        timer_(stream_.get_executor()),
        buffer_(server.limits.max_head_bytes + 64 * 1024),
        server_(server),
        address_(std::move(address)) {}

  ~Connection() { server_.release(address_); }

  // The first request gets head_timeout, not idle_timeout, to arrive.
  void start() { wait_for_request(server_.limits.head_timeout); }

 private:
  // The one deadline of the current phase; when it passes, the pending socket operation is
  // cancelled and its handler sees `timed_out_`.
  void arm(std::chrono::milliseconds after) {
    timed_out_ = false;
    // Each arm() takes a new generation; an expiry whose captured generation no longer matches
    // belongs to an earlier phase and does nothing. For example, arm() takes 5, a later arm()
    // takes 6, and a late completion of the wait for 5 is ignored.
    const std::uint64_t generation = ++generation_;
    timer_.expires_after(after);
    timer_.async_wait([self = shared_from_this(), generation](beast::error_code ec) {
      if (ec || generation != self->generation_) return;
      self->timed_out_ = true;
      beast::error_code ignored;
      // Cancelling the socket makes the pending read or write complete with an error; its handler
      // checks timed_out_ to tell a deadline from other failures.
      self->stream_.socket().cancel(ignored);
    });
  }

  void disarm() {
    // Bumping the generation also voids an expiry handler that is already queued, which cancelling
    // the timer alone cannot recall.
    ++generation_;
    timer_.cancel();
  }

  void wait_for_request(std::chrono::milliseconds idle) {
    // Bytes already buffered from a pipelined request are parsed at once, without waiting for the
    // socket to become readable.
    if (buffer_.size() > 0) {
      read_head();
      return;
    }
    arm(idle);
    // Waits for readability without reading, so an idle kept-alive connection holds no parser; the
    // idle deadline covers only this wait.
    stream_.socket().async_wait(tcp::socket::wait_read,
                                [self = shared_from_this()](beast::error_code ec) {
                                  if (ec || self->timed_out_) return self->close();
                                  self->read_head();
                                });
  }

  void read_head() {
    // Start time, method and path are reset per request, so a request refused before its head
    // parses is logged with "-".
    started_ = Clock::now();
    method_ = "-";
    path_ = "-";
    // emplace replaces the previous request's parser, since each parser reads a single message.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits.max_head_bytes));
    parser_->body_limit(server_.limits.max_body);
    arm(server_.limits.head_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->on_head(ec);
                            });
  }

  void on_head(beast::error_code ec) {
    // An error before any byte of a head arrived (the client closed, or sent nothing before the
    // deadline) closes without an answer.
    if (ec && !parser_->got_some()) return close();
    if (ec) {
      // timed_out_ is checked before the error code because a deadline surfaces as a cancelled
      // operation, which would otherwise close silently.
      if (timed_out_) return refuse(408, "");
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        return refuse(431, "");
      }
      // A declared length over the limit is refused as soon as the header is parsed.
      if (ec == http::error::body_limit) return refuse(413, "");
      // The peer ended mid-head or the read was cancelled without a deadline: there is no one to
      // answer.
      if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
          ec == asio::error::operation_aborted) {
        return close();
      }
      // Any other parse error is a malformed request.
      return refuse(400, "");
    }
    const auto& head = parser_->get();
    method_ = std::string(head.method_string());
    // Until handle() replaces it with the decoded path, the raw target up to '?' is what gets
    // logged.
    path_ = std::string(head.target().substr(0, head.target().find('?')));
    // With max_headers 100, a head of 101 fields gets 431 even when it is under the byte limit.
    if (static_cast<std::size_t>(std::distance(head.begin(), head.end())) >
        server_.limits.max_headers) {
      return refuse(431, "");
    }
    // A framing other than chunked cannot be read: its length is unknown.
    if (head.find(http::field::transfer_encoding) != head.end() && !parser_->chunked()) {
      return refuse(400, "");
    }
    // content_length() is empty for chunked or length-less bodies; those are bounded only by the
    // parser's body_limit while the body is read.
    const auto declared = parser_->content_length();
    if (declared && *declared > server_.limits.max_body) return refuse(413, "");
    // The parser being done right after the head means no body follows, so the request is handled
    // without a body read.
    if (parser_->is_done()) return handle();
    const auto expect = head.find(http::field::expect);
    // A client that sent Expect: 100-continue waits for this interim line before sending its body;
    // the limits above are checked first, so a body that would be refused is never invited.
    if (expect != head.end() && beast::iequals(expect->value(), "100-continue")) {
      // sizeof counts the terminating NUL, hence the minus one.
      static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      arm(server_.limits.write_timeout);
      asio::async_write(stream_, asio::buffer(kContinue, sizeof kContinue - 1),
                        [self = shared_from_this()](beast::error_code error, std::size_t) {
                          if (error || self->timed_out_) return self->close();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    // body_timeout covers the whole remaining body, not each chunk, so a trickling client gets 408
    // once the time runs out.
    arm(server_.limits.body_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->on_body(ec);
                     });
  }

  void on_body(beast::error_code ec) {
    if (!ec) return handle();
    if (timed_out_) return refuse(408, "");
    // Both an oversized chunked body and raw bytes outgrowing the buffer cap during the body read
    // answer 413.
    if (ec == http::error::body_limit || ec == http::error::buffer_overflow) {
      return refuse(413, "");
    }
    if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
        ec == asio::error::eof || ec == asio::error::connection_reset) {
      return close();
    }
    return refuse(400, "");
  }

  // The complete request goes to a worker; its answer comes back to this connection's
  // strand to be written.
  void handle() {
    // The read deadline ends here; the time a handler takes on a worker is not bounded by this
    // connection's timer.
    disarm();
    // Counted as busy from this point, so a stopping server waits for this answer.
    begin_request();
    auto message = parser_->release();
    auto req = std::make_shared<HttpRequest>();
    req->method = std::string(message.method_string());
    req->target = std::string(message.target());
    for (const auto& field : message) {
      req->headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    req->body = std::move(message.body());
    req->remote_addr = address_;
    // keep_alive() combines the HTTP version's default with the Connection header.
    keep_alive_ = message.keep_alive();
    // HEAD runs the GET route; respond() then sends only the headers, with the length of the GET
    // body.
    head_only_ = message.method() == http::verb::head;
    // A bad target leaves the message framing intact, so the connection may stay open for the next
    // request.
    if (!parse_target(req->target, req->path, req->params)) return refuse(400, "", keep_alive_);
    path_ = req->path;
    // A request waits for a worker only while there is room in the queue: a full queue is
    // answered at once, not queued without bound.
    if (server_.waiting.fetch_add(1) >= server_.limits.queue_length) {
      --server_.waiting;
      return refuse(503, "1", keep_alive_);
    }
    asio::post(server_.workers, [self = shared_from_this(), req] {
      // The request leaves the queue count as soon as a worker picks it up.
      --self->server_.waiting;
      auto res = std::make_shared<HttpResponse>();
      // The route runs on a worker thread; it reaches the connection and the request only through
      // the shared pointers captured here.
      self->server_.router.dispatch(*req, *res);
      // The answer is written from the connection's executor, not from the worker, so the socket,
      // timer and flags are touched only there.
      asio::post(self->stream_.get_executor(), [self, res] { self->respond(*res, self->keep_alive_); });
    });
  }

  // An answer of the transport's own; the request is not read further unless `keep` says
  // the connection stays usable.
  void refuse(int status, const std::string& retry_after, bool keep = false) {
    disarm();
    HttpResponse res;
    res.status = status;
    if (!retry_after.empty()) res.set_header("Retry-After", retry_after);
    // The error handler gets a request carrying only the method and the address, since the head
    // may not have parsed.
    HttpRequest req;
    req.method = method_;
    req.remote_addr = address_;
    server_.router.complete_error(req, res);
    respond(res, keep);
  }

  void respond(HttpResponse& res, bool keep) {
    // The message is shared with the write handler so it outlives the asynchronous write.
    auto message = std::make_shared<http::response<http::string_body>>();
    message->version(11);
    message->result(static_cast<unsigned>(res.status));
    for (const auto& [name, value] : res.headers) message->set(name, value);
    // Once the server is stopping, every answer carries Connection: close, and the write handler
    // then lingers instead of waiting for another request.
    message->keep_alive(keep && !server_.stopping);
    // For HEAD, only the length of the body GET would send is declared; no body is attached.
    if (head_only_) {
      message->set(http::field::content_length, std::to_string(res.body.size()));
    } else {
      message->body() = std::move(res.body);
      message->prepare_payload();
    }
    log(res.status);
    // Cleared so a later answer on this connection is not sent header-only by mistake.
    head_only_ = false;
    arm(server_.limits.write_timeout);
    http::async_write(stream_, *message,
                      [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
                        // The request counts as answered as soon as the write completes or fails,
                        // before the connection decides what to do next.
                        self->end_request();
                        if (ec || self->timed_out_) return self->close();
                        if (message->keep_alive()) return self->wait_for_request(self->server_.limits.idle_timeout);
                        // A closing answer, such as every refusal given before the body was read,
                        // lingers so that request bytes still unread do not make the close a reset
                        // that hides the answer.
                        self->linger();
                      });
  }

  // A stopping server waits for the requests it has read to be answered.
  void begin_request() {
    // in_request_ makes begin and end idempotent, so busy changes only once per request even
    // though close() also calls end_request().
    if (!in_request_) ++server_.busy;
    in_request_ = true;
  }

  void end_request() {
    if (in_request_) --server_.busy;
    in_request_ = false;
  }

  void log(int status) {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", ms);
    write_log_line(iso_time(now_ms()) + " " + address_ + " " + method_ + " " + path_ + " " +
                   std::to_string(status) + " " + duration + " ms");
  }

  // Stop sending, read what the client still sends for a short while, then close.
  void linger() {
    beast::error_code ignored;
    // Shutting down the sending side tells the client the answer is complete, while the socket can
    // still read what it sends.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    arm(kLingerTime);
    drain();
  }

  void drain() {
    stream_.socket().async_read_some(
        asio::buffer(discard_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
          self->drained_ += n;
          // Closes on any error (including the client's own close), at the deadline, or once more
          // than kLingerBytes are discarded: 64 full reads of 4096 bytes reach exactly 262144, and
          // the next read crosses the limit.
          if (ec || self->timed_out_ || self->drained_ > kLingerBytes) return self->close();
          self->drain();
        });
  }

  void close() {
    // close() is reachable from every phase; end_request() here releases the busy count when an
    // answer never went out.
    disarm();
    end_request();
    beast::error_code ignored;
    // Closing the socket ends any pending operation; once those handlers return, the last shared
    // pointer is dropped and the destructor releases the slot.
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpServer::Impl& server_;
  const std::string address_;
  std::uint64_t generation_ = 0;
  bool timed_out_ = false;
  bool keep_alive_ = false;
  bool head_only_ = false;
  bool in_request_ = false;
  Clock::time_point started_ = Clock::now();
  std::string method_ = "-";
  std::string path_ = "-";
  std::size_t drained_ = 0;
  // Scratch space for drain(); its contents are never read.
  char discard_[4096];
};

}  // namespace

void HttpServer::Impl::accept() {
  // Each accepted socket gets its own strand on io, so its handlers never run concurrently. The
  // loop re-arms itself after every result except a cancelled accept or a closed acceptor, which
  // is how stop() ends it.
  acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
      beast::error_code peer_error;
      const auto peer = socket.remote_endpoint(peer_error);
      // A socket whose peer address cannot be read is counted under "-".
      const std::string address = peer_error ? std::string("-") : peer.address().to_string();
      if (admit(address)) {
        socket.set_option(tcp::no_delay(true), peer_error);
        std::make_shared<Connection>(std::move(socket), *this, address)->start();
      } else {
        // Over a limit: closed at once, before anything is read.
        socket.close(peer_error);
      }
    }
    // Other accept errors are skipped and accepting continues.
    accept();
  });
}

HttpServer::HttpServer(const Router& router, const HttpLimits& limits)
    : impl_(std::make_unique<Impl>(router, limits)) {}

HttpServer::~HttpServer() {
  stop();
  // stop() only posts to io; joining the pool then waits for the handler work it has already been
  // given.
  impl_->workers.join();
}

int HttpServer::bind(const std::string& host, int port) {
  beast::error_code ec;
  // "localhost" is mapped to the IPv4 loopback because make_address takes only literal addresses,
  // so "::1" works as is but any other host name returns -1.
  const auto address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
  if (ec || port < 0 || port > 65535) return -1;
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  tcp::acceptor& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the previous one succeeded; any failure leaves the acceptor closed and
  // returns -1.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor.close(ec);
    return -1;
  }
  impl_->bound = true;
  // The actual port, which tells the caller which free port was taken when 0 was asked for.
  return acceptor.local_endpoint().port();
}

void HttpServer::run() {
  if (!impl_->bound) return;
  impl_->accept();
  // Blocks the calling thread, which is the only I/O thread, until io.stop().
  impl_->io.run();
}

void HttpServer::stop() {
  // Posted to io so the acceptor and the flag are touched on the I/O thread; a second stop() finds
  // stopping already set and does nothing.
  asio::post(impl_->io, [impl = impl_.get()] {
    if (impl->stopping.exchange(true)) return;
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    impl->wait_for_answers(Clock::now() + kStopGrace);
  });
}

void HttpServer::Impl::wait_for_answers(Clock::time_point give_up) {
  // Polls every 10 ms. With 3 requests busy, io stops once all three are answered or 10 s after
  // stop(), whichever comes first; connections still unanswered then get no answer.
  if (busy == 0 || Clock::now() >= give_up) {
    io.stop();
    return;
  }
  // The timer is owned by its own handler's capture, which keeps it alive until it fires.
  auto timer = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(10));
  timer->async_wait([this, timer, give_up](beast::error_code) { wait_for_answers(give_up); });
}

}  // namespace vantorel
