#include <libpq-fe.h>

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "server/sql_backend.hpp"

namespace vantorel {
namespace {

std::string double_text(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

struct ResultHolder {
  PGresult* result;
  ~ResultHolder() { PQclear(result); }
};

class PostgresConnection final : public SqlConnection {
 public:
  explicit PostgresConnection(const std::string& conninfo) : conninfo_(conninfo) { connect(); }
  ~PostgresConnection() override { PQfinish(conn_); }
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
    ResultHolder holder{PQexecPrepared(conn_, name.c_str(), static_cast<int>(params.size()),
                                       values.data(), nullptr, nullptr, 0)};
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
    ResultHolder holder{PQexec(conn_, text.c_str())};
    check(holder.result);
  }

 private:
  void connect() {
    conn_ = PQconnectdb(conninfo_.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
      const std::string message = PQerrorMessage(conn_);
      PQfinish(conn_);
      conn_ = nullptr;
      throw std::runtime_error("cannot connect to PostgreSQL: " + message);
    }
    // Shortest exact double texts, whatever the server's default.
    ResultHolder holder{PQexec(conn_, "SET extra_float_digits = 3")};
    check(holder.result);
  }

  // A connection lost between requests (server restart, fail-over) is opened again; the
  // statements prepared on the old one are gone with it.
  void ensure_connected() {
    if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) return;
    prepared_.clear();
    if (conn_ != nullptr) {
      PQreset(conn_);
      if (PQstatus(conn_) == CONNECTION_OK) {
        ResultHolder holder{PQexec(conn_, "SET extra_float_digits = 3")};
        check(holder.result);
        return;
      }
      PQfinish(conn_);
      conn_ = nullptr;
    }
    connect();
  }

  const std::string& prepared_name(std::string_view sql, int param_count) {
    const std::string key(sql);
    if (auto found = prepared_.find(key); found != prepared_.end()) return found->second;
    std::string name = "s" + std::to_string(prepared_.size());
    ResultHolder holder{PQprepare(conn_, name.c_str(), key.c_str(), param_count, nullptr)};
    check(holder.result);
    return prepared_.emplace(key, std::move(name)).first->second;
  }

  void check(PGresult* result) {
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
    throw std::runtime_error(std::string("PostgreSQL: ") +
                             (result ? PQresultErrorMessage(result) : PQerrorMessage(conn_)));
  }

  std::string conninfo_;
  PGconn* conn_ = nullptr;
  std::unordered_map<std::string, std::string> prepared_;
};

class PostgresBackend final : public SqlBackend {
 public:
  PostgresBackend(const std::string& conninfo, int connections) {
    for (int i = 0; i < connections; ++i) {
      idle_.push_back(std::make_unique<PostgresConnection>(conninfo));
    }
  }

  SqlDialect dialect() const override { return SqlDialect::PostgreSQL; }

  void with_reader(const std::function<void(SqlConnection&)>& work) override { borrow(work); }
  void with_writer(const std::function<void(SqlConnection&)>& work) override {
    borrow([&](SqlConnection& db) {
      db.execute("BEGIN");
      try {
        work(db);
      } catch (...) {
        try {
          db.execute("ROLLBACK");
        } catch (...) {
        }
        throw;
      }
      db.execute("COMMIT");
    });
  }
  void with_schema_writer(const std::function<void(SqlConnection&)>& work) override {
    borrow(work);
  }

 private:
  void borrow(const std::function<void(SqlConnection&)>& work) {
    std::unique_ptr<PostgresConnection> connection;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return !idle_.empty(); });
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

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::unique_ptr<PostgresConnection>> idle_;
};

}  // namespace

std::unique_ptr<SqlBackend> open_postgres_backend(const std::string& conninfo, int connections) {
  return std::make_unique<PostgresBackend>(conninfo, connections < 1 ? 1 : connections);
}

}  // namespace vantorel
