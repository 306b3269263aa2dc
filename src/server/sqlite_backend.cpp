#include <sqlite3.h>

#include <charconv>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "server/sql_backend.hpp"

namespace vantorel {
namespace {

std::string shortest_text(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

class SqliteConnection final : public SqlConnection {
 public:
  explicit SqliteConnection(const std::string& path) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      throw std::runtime_error("cannot open SQLite database " + path + ": " + message);
    }
    sqlite3_busy_timeout(db_, 10000);
    execute("PRAGMA journal_mode=WAL");
    // A commit reaches the disk before the answer: an acknowledged result survives a crash of
    // the process and of the machine.
    execute("PRAGMA synchronous=FULL");
    // The savepoint that keeps one submission's failure from undoing its batch keeps its
    // undo pages in memory rather than in a temporary file created for every commit.
    execute("PRAGMA temp_store=MEMORY");
  }
  ~SqliteConnection() override {
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
  }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  std::vector<SqlRow> run(std::string_view sql, const std::vector<SqlParam>& params) override {
    sqlite3_stmt* statement = prepare(sql);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    for (std::size_t i = 0; i < params.size(); ++i)
      bind(statement, static_cast<int>(i + 1), params[i]);
    std::vector<SqlRow> rows;
    for (;;) {
      const int status = sqlite3_step(statement);
      if (status == SQLITE_DONE) break;
      if (status != SQLITE_ROW) {
        const std::string message = sqlite3_errmsg(db_);
        sqlite3_reset(statement);
        throw std::runtime_error("SQLite: " + message);
      }
      const int columns = sqlite3_column_count(statement);
      SqlRow row(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(statement, c)) {
          case SQLITE_NULL:
            break;
          case SQLITE_INTEGER:
            row[static_cast<std::size_t>(c)] = std::to_string(sqlite3_column_int64(statement, c));
            break;
          case SQLITE_FLOAT:
            row[static_cast<std::size_t>(c)] = shortest_text(sqlite3_column_double(statement, c));
            break;
          default: {
            const auto* text = sqlite3_column_text(statement, c);
            const int size = sqlite3_column_bytes(statement, c);
            row[static_cast<std::size_t>(c)] =
                std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
          }
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_reset(statement);
    return rows;
  }

  void execute(std::string_view sql) override {
    char* error = nullptr;
    const std::string text(sql);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      throw std::runtime_error("SQLite: " + message);
    }
  }

 private:
  // Statements are prepared once per connection and kept.
  sqlite3_stmt* prepare(std::string_view sql) {
    const std::string key(sql);
    if (auto found = statements_.find(key); found != statements_.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size()),
                           SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db_));
    }
    statements_.emplace(key, statement);
    return statement;
  }

  void bind(sqlite3_stmt* statement, int index, const SqlParam& param) {
    int status = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(param)) {
      status = sqlite3_bind_null(statement, index);
    } else if (const auto* integer = std::get_if<std::int64_t>(&param)) {
      status = sqlite3_bind_int64(statement, index, *integer);
    } else if (const auto* real = std::get_if<double>(&param)) {
      status = sqlite3_bind_double(statement, index, *real);
    } else {
      const auto& text = std::get<std::string>(param);
      status = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
    }
    if (status != SQLITE_OK)
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db_));
  }

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

class SqliteBackend final : public SqlBackend {
 public:
  SqliteBackend(const std::string& path, int readers) : writer_(path) {
    for (int i = 0; i < readers; ++i) {
      idle_.push_back(std::make_unique<SqliteConnection>(path));
    }
  }

  SqlDialect dialect() const override { return SqlDialect::SQLite; }

  void with_reader(const std::function<void(SqlConnection&)>& work) override {
    std::unique_ptr<SqliteConnection> connection;
    {
      std::unique_lock lock(pool_mutex_);
      pool_ready_.wait(lock, [&] { return !idle_.empty(); });
      connection = std::move(idle_.back());
      idle_.pop_back();
    }
    struct Return {
      SqliteBackend& backend;
      std::unique_ptr<SqliteConnection>& connection;
      ~Return() {
        {
          std::lock_guard lock(backend.pool_mutex_);
          backend.idle_.push_back(std::move(connection));
        }
        backend.pool_ready_.notify_one();
      }
    } give_back{*this, connection};
    work(*connection);
  }

  // Group commit: the first writer to find no commit in progress becomes the leader, takes
  // every queued work and commits them in one transaction; the others wait for its signal.
  void with_writer(const std::function<void(SqlConnection&)>& work) override {
    Pending mine{&work, false, nullptr};
    std::unique_lock lock(queue_mutex_);
    queue_.push_back(&mine);
    while (!mine.done) {
      if (leader_active_) {
        queue_done_.wait(lock);
        continue;
      }
      leader_active_ = true;
      std::vector<Pending*> batch;
      batch.swap(queue_);
      lock.unlock();
      run_batch(batch);
      lock.lock();
      leader_active_ = false;
      for (Pending* pending : batch) pending->done = true;
      queue_done_.notify_all();
    }
    if (mine.error) std::rethrow_exception(mine.error);
  }

  void with_schema_writer(const std::function<void(SqlConnection&)>& work) override {
    std::lock_guard lock(writer_mutex_);
    work(writer_);
  }

 private:
  struct Pending {
    const std::function<void(SqlConnection&)>* work;
    bool done;
    std::exception_ptr error;
  };

  void run_batch(const std::vector<Pending*>& batch) {
    std::lock_guard lock(writer_mutex_);
    try {
      writer_.execute("BEGIN IMMEDIATE");
    } catch (...) {
      for (Pending* pending : batch) pending->error = std::current_exception();
      return;
    }
    for (Pending* pending : batch) {
      try {
        writer_.execute("SAVEPOINT work");
        try {
          (*pending->work)(writer_);
        } catch (...) {
          pending->error = std::current_exception();
          writer_.execute("ROLLBACK TO work");
        }
        writer_.execute("RELEASE work");
      } catch (...) {
        if (!pending->error) pending->error = std::current_exception();
      }
    }
    try {
      writer_.execute("COMMIT");
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      try {
        writer_.execute("ROLLBACK");
      } catch (...) {
      }
      for (Pending* pending : batch) pending->error = failure;
    }
  }

  std::mutex queue_mutex_;
  std::condition_variable queue_done_;
  std::vector<Pending*> queue_;
  bool leader_active_ = false;
  std::mutex writer_mutex_;
  SqliteConnection writer_;
  std::mutex pool_mutex_;
  std::condition_variable pool_ready_;
  std::vector<std::unique_ptr<SqliteConnection>> idle_;
};

}  // namespace

std::unique_ptr<SqlBackend> open_sqlite_backend(const std::string& path, int readers) {
  if (sqlite3_threadsafe() == 0) throw std::runtime_error("SQLite was built without threads");
  return std::make_unique<SqliteBackend>(path, readers < 1 ? 1 : readers);
}

}  // namespace vantorel
