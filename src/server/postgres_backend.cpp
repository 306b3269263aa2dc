#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "server/sql_backend.hpp"
#include "server/storage.hpp"

namespace vantorel {
namespace {

using Clock = std::chrono::steady_clock;

// How much longer than its statement time-out the server's answer may take (the cancelled
// statement's error has to travel back) before the connection is given up. A frozen server
// sends nothing at all, so its own time-out cannot end the wait.
constexpr std::chrono::milliseconds kAnswerGrace{1000};

std::string double_text(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// SQLSTATEs after which the same work may succeed later: connection failures, full disks
// and exhausted resources, cancelled or shut-down sessions (statement_timeout among them),
// read-only servers, lost serialisation races and lock time-outs.
bool unavailable_state(const char* state) {
  if (state == nullptr) return false;
  const std::string_view code(state);
  const std::string_view category = code.substr(0, 2);
  return category == "08" || category == "53" || category == "57" || category == "58" ||
         code == "25006" || code == "40001" || code == "40P01" || code == "55P03";
}

struct ResultHolder {
  PGresult* result;
  ~ResultHolder() { PQclear(result); }
};

// One connection in non-blocking mode: every wait for the server is a poll() with a
// deadline, so a server that stops answering costs a request its time-out, not forever.
// A connection that failed or timed out is closed and opened again when next used.
class PostgresConnection final : public SqlConnection {
 public:
  PostgresConnection(const std::string& conninfo, const DatabaseTimeouts& timeouts)
      : conninfo_(conninfo),
        connect_timeout_(timeouts.connect_ms),
        statement_timeout_(timeouts.statement_ms) {
    connect();
  }
  ~PostgresConnection() override { close(); }
  PostgresConnection(const PostgresConnection&) = delete;
  PostgresConnection& operator=(const PostgresConnection&) = delete;

  std::vector<SqlRow> run(std::string_view sql, const std::vector<SqlParam>& params) override {
    ensure_connected();
    const std::string& name = prepared_name(sql, static_cast<int>(params.size()));
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (const auto* integer = std::get_if<std::int64_t>(&params[i])) {
        texts[i] = std::to_string(*integer);
      } else if (const auto* real = std::get_if<double>(&params[i])) {
        texts[i] = double_text(*real);
      } else if (const auto* text = std::get_if<std::string>(&params[i])) {
        texts[i] = *text;
      } else {
        continue;
      }
      values[i] = texts[i].c_str();
    }
    if (!PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(params.size()), values.data(),
                             nullptr, nullptr, 0)) {
      lost();
    }
    ResultHolder holder{await_result()};
    check(holder.result);
    std::vector<SqlRow> rows;
    const int count = PQntuples(holder.result);
    const int columns = PQnfields(holder.result);
    rows.reserve(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) {
      SqlRow row(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(holder.result, r, c)) continue;
        row[static_cast<std::size_t>(c)] =
            std::string(PQgetvalue(holder.result, r, c),
                        static_cast<std::size_t>(PQgetlength(holder.result, r, c)));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  void execute(std::string_view sql) override {
    ensure_connected();
    const std::string text(sql);
    if (!PQsendQuery(conn_, text.c_str())) lost();
    ResultHolder holder{await_result()};
    check(holder.result);
  }

  // While pinned (inside a transaction) a lost connection is not replaced: the statements
  // after it would run outside the transaction.
  void pin(bool pinned) { pinned_ = pinned; }

  // Without bounds, statements wait as long as they take on both sides (schema changes).
  void set_unbounded(bool unbounded) {
    unbounded_ = unbounded;
    if (conn_ == nullptr) return;
    try {
      apply_statement_timeout();
    } catch (...) {
      close();
      throw;
    }
  }

 private:
  void connect() {
    // libpq applies connect_timeout only to its blocking calls; the wait below applies the
    // same bound, in milliseconds, to the non-blocking connection sequence.
    const std::string seconds = std::to_string(std::max(2, (connect_timeout_ + 999) / 1000));
    const char* const keywords[] = {"dbname", "connect_timeout", nullptr};
    const char* const values[] = {conninfo_.c_str(), seconds.c_str(), nullptr};
    conn_ = PQconnectStartParams(keywords, values, 1);
    if (conn_ == nullptr) throw StorageUnavailable("cannot connect to PostgreSQL: out of memory");
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(connect_timeout_);
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (PQstatus(conn_) != CONNECTION_BAD && polling != PGRES_POLLING_OK &&
           polling != PGRES_POLLING_FAILED) {
      if (!wait_socket(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) {
        close();
        throw StorageUnavailable("cannot connect to PostgreSQL: no answer within " +
                                 std::to_string(connect_timeout_) + " ms");
      }
      polling = PQconnectPoll(conn_);
    }
    if (PQstatus(conn_) != CONNECTION_OK || PQsetnonblocking(conn_, 1) != 0) {
      const std::string message = PQerrorMessage(conn_);
      close();
      throw StorageUnavailable("cannot connect to PostgreSQL: " + message);
    }
    // Shortest exact double texts, whatever the server's default.
    execute("SET extra_float_digits = 3");
    apply_statement_timeout();
  }

  void apply_statement_timeout() {
    execute("SET statement_timeout = " + std::to_string(unbounded_ ? 0 : statement_timeout_));
  }

  void close() {
    // Non-blocking: the goodbye message is sent if the socket takes it, never waited for.
    if (conn_ != nullptr) PQfinish(conn_);
    conn_ = nullptr;
    prepared_.clear();
  }

  // A connection lost between requests (server restart, fail-over, a time-out) is opened
  // again; the statements prepared on the old one are gone with it.
  void ensure_connected() {
    if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) return;
    if (pinned_) throw StorageUnavailable("PostgreSQL connection lost inside a transaction");
    close();
    connect();
  }

  // False when the deadline passes before the socket is ready for `events`.
  bool wait_socket(short events, Clock::time_point deadline) {
    for (;;) {
      int wait_ms = -1;
      if (deadline != Clock::time_point::max()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        wait_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
      }
      pollfd descriptor{PQsocket(conn_), events, 0};
      const int ready = poll(&descriptor, 1, wait_ms);
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return true;  // the next libpq call reports it
    }
  }

  // Sends what the connection still holds, then collects every result of the command: the
  // first error if any, else the last result.
  PGresult* await_result() {
    const Clock::time_point deadline =
        unbounded_ ? Clock::time_point::max()
                   : Clock::now() + std::chrono::milliseconds(statement_timeout_) + kAnswerGrace;
    for (;;) {
      const int flushed = PQflush(conn_);
      if (flushed == 0) break;
      if (flushed < 0) lost();
      if (!wait_socket(POLLIN | POLLOUT, deadline)) timed_out();
      if (!PQconsumeInput(conn_)) lost();
    }
    PGresult* kept = nullptr;
    try {
      for (;;) {
        while (PQisBusy(conn_)) {
          if (!wait_socket(POLLIN, deadline)) timed_out();
          if (!PQconsumeInput(conn_)) lost();
        }
        PGresult* next = PQgetResult(conn_);
        if (next == nullptr) break;
        if (kept != nullptr && PQresultStatus(kept) == PGRES_FATAL_ERROR) {
          PQclear(next);
        } else {
          PQclear(kept);
          kept = next;
        }
      }
    } catch (...) {
      PQclear(kept);
      throw;
    }
    return kept;
  }

  [[noreturn]] void timed_out() {
    close();
    throw StorageUnavailable(
        "PostgreSQL did not answer within " +
        std::to_string((std::chrono::milliseconds(statement_timeout_) + kAnswerGrace).count()) +
        " ms");
  }

  [[noreturn]] void lost() {
    const std::string message = PQerrorMessage(conn_);
    close();
    throw StorageUnavailable("PostgreSQL connection lost: " + message);
  }

  const std::string& prepared_name(std::string_view sql, int param_count) {
    const std::string key(sql);
    if (auto found = prepared_.find(key); found != prepared_.end()) return found->second;
    // Appended rather than "s" + number, which GCC 12 misreads as an overlapping copy.
    std::string name(1, 's');
    name += std::to_string(prepared_.size());
    if (!PQsendPrepare(conn_, name.c_str(), key.c_str(), param_count, nullptr)) lost();
    ResultHolder holder{await_result()};
    check(holder.result);
    return prepared_.emplace(key, std::move(name)).first->second;
  }

  void check(PGresult* result) {
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
    const std::string message = std::string("PostgreSQL: ") +
                                (result ? PQresultErrorMessage(result) : PQerrorMessage(conn_));
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (PQstatus(conn_) != CONNECTION_OK) {
      close();
      throw StorageUnavailable(message);
    }
    if (unavailable_state(state)) throw StorageUnavailable(message);
    throw std::runtime_error(message);
  }

  std::string conninfo_;
  int connect_timeout_;
  int statement_timeout_;
  bool unbounded_ = false;
  bool pinned_ = false;
  PGconn* conn_ = nullptr;
  std::unordered_map<std::string, std::string> prepared_;
};

// Keeps a connection pinned for the life of a transaction.
struct Pinned {
  explicit Pinned(PostgresConnection& connection) : db(connection) { db.pin(true); }
  ~Pinned() { db.pin(false); }
  PostgresConnection& db;
};

// Runs `work` inside BEGIN and then `end` (COMMIT or ROLLBACK); rolled back on failure.
void in_transaction(PostgresConnection& db, const std::function<void(SqlConnection&)>& work,
                    const char* end) {
  db.execute("BEGIN");
  Pinned pinned(db);
  try {
    work(db);
  } catch (...) {
    try {
      db.execute("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
  db.execute(end);
}

class PostgresBackend final : public SqlBackend {
 public:
  // Every connection is opened now: a database that cannot be reached stops the start.
  PostgresBackend(const std::string& conninfo, int connections, const DatabaseTimeouts& timeouts)
      : pool_wait_(timeouts.pool_wait_ms) {
    for (int i = 0; i < connections; ++i) {
      idle_.push_back(std::make_unique<PostgresConnection>(conninfo, timeouts));
    }
  }

  SqlDialect dialect() const override { return SqlDialect::PostgreSQL; }

  void with_reader(const std::function<void(SqlConnection&)>& work) override {
    borrow([&](PostgresConnection& db) { work(db); });
  }
  void with_writer(const std::function<void(SqlConnection&)>& work) override {
    borrow([&](PostgresConnection& db) { in_transaction(db, work, "COMMIT"); });
  }
  void with_schema_writer(const std::function<void(SqlConnection&)>& work) override {
    borrow([&](PostgresConnection& db) {
      db.set_unbounded(true);
      try {
        work(db);
      } catch (...) {
        try {
          db.set_unbounded(false);
        } catch (...) {
        }
        throw;
      }
      db.set_unbounded(false);
    });
  }
  void with_rolled_back_writer(const std::function<void(SqlConnection&)>& work) override {
    borrow([&](PostgresConnection& db) { in_transaction(db, work, "ROLLBACK"); });
  }
  std::string free_space_problem() override { return {}; }

 private:
  void borrow(const std::function<void(PostgresConnection&)>& work) {
    std::unique_ptr<PostgresConnection> connection;
    {
      std::unique_lock lock(mutex_);
      if (!ready_.wait_for(lock, pool_wait_, [&] { return !idle_.empty(); })) {
        throw StorageUnavailable("no PostgreSQL connection free within " +
                                 std::to_string(pool_wait_.count()) + " ms");
      }
      connection = std::move(idle_.back());
      idle_.pop_back();
    }
    struct Return {
      PostgresBackend& backend;
      std::unique_ptr<PostgresConnection>& connection;
      ~Return() {
        {
          std::lock_guard lock(backend.mutex_);
          backend.idle_.push_back(std::move(connection));
        }
        backend.ready_.notify_one();
      }
    } give_back{*this, connection};
    work(*connection);
  }

  std::chrono::milliseconds pool_wait_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::unique_ptr<PostgresConnection>> idle_;
};

}  // namespace

std::unique_ptr<SqlBackend> open_postgres_backend(const std::string& conninfo, int connections,
                                                  const DatabaseTimeouts& timeouts) {
  return std::make_unique<PostgresBackend>(conninfo, connections < 1 ? 1 : connections, timeouts);
}

}  // namespace vantorel
