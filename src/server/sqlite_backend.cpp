#include <sqlite3.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "server/sql_backend.hpp"
#include "server/sqlite_gather.hpp"
#include "server/storage.hpp"

namespace vantorel {
namespace {

std::string shortest_text(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// A database below this much free space is reported full: a submission with its index
// entries takes tens of kilobytes, a checkpoint as much again.
constexpr unsigned long long kMinFreeBytes = 1 << 20;

// Checkpoints copy the write-ahead log back into the database. A thread of their own runs
// them once the log holds this many pages, so that no submission waits for one (each
// flushes the disk twice). Should that thread fall this far behind, the writer checkpoints
// itself, which bounds the log.
constexpr int kCheckpointPages = 1000;
constexpr int kWriterCheckpointPages = 16 * kCheckpointPages;

// The writer's page cache: the pages every insert touches (index leaves and their parents)
// stay in memory rather than being read again from the log.
constexpr int kWriterCacheKiB = 64 * 1024;

// Result codes after which a later try may succeed: locks, full or read-only storage, I/O.
bool unavailable_code(int code) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void fail(int code, const std::string& message) {
  if (unavailable_code(code)) throw StorageUnavailable("SQLite: " + message);
  throw std::runtime_error("SQLite: " + message);
}

class SqliteConnection final : public SqlConnection {
 public:
  SqliteConnection(const std::string& path, int busy_ms, CommitSync sync) {
    // URI filenames let an operator open the database read-only ("file:x.db?mode=ro").
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, gathering_sqlite_vfs(sync)) != SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      throw std::runtime_error("cannot open SQLite database " + path + ": " + message);
    }
    sqlite3_busy_timeout(db_, busy_ms);
    execute("PRAGMA journal_mode=WAL");
    // Every commit syncs the log before the answer. With CommitSync::EachCommit that puts it
    // on the disk: an acknowledged result survives a crash of the process and of the machine.
    // With CommitSync::Checkpoints the file layer writes it to the system at that sync and
    // leaves the disk flush to the next checkpoint.
    execute("PRAGMA synchronous=FULL");
    // Checkpoints sync with other flags than commits, so that the file layer can tell them
    // apart (the same fdatasync on Linux).
    execute("PRAGMA checkpoint_fullfsync=ON");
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
        fail(status, message);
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
    const int status = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
    if (status != SQLITE_OK) {
      const std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      fail(status, message);
    }
  }

  sqlite3* handle() const { return db_; }

  // The database file's full path, whatever form the open call named it in.
  std::string file_name() const {
    const char* name = sqlite3_db_filename(db_, "main");
    return name ? name : "";
  }

 private:
  // Statements are prepared once per connection and kept.
  sqlite3_stmt* prepare(std::string_view sql) {
    const std::string key(sql);
    if (auto found = statements_.find(key); found != statements_.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    const int status = sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size()),
                                          SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (status != SQLITE_OK) fail(status, sqlite3_errmsg(db_));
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
    if (status != SQLITE_OK) fail(status, sqlite3_errmsg(db_));
  }

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

class SqliteBackend final : public SqlBackend {
 public:
  SqliteBackend(const std::string& path, int readers, const DatabaseTimeouts& timeouts,
                CommitSync sync)
      : pool_wait_(timeouts.pool_wait_ms),
        writer_(path, timeouts.busy_ms, sync),
        checkpointer_connection_(path, timeouts.busy_ms, sync) {
    for (int i = 0; i < readers; ++i) {
      idle_.push_back(std::make_unique<SqliteConnection>(path, timeouts.busy_ms, sync));
    }
    writer_.execute("PRAGMA cache_size=-" + std::to_string(kWriterCacheKiB));
    // Replaces the automatic checkpoint that each commit would otherwise run itself.
    sqlite3_wal_hook(writer_.handle(), &SqliteBackend::after_commit, this);
    checkpointer_ = std::thread([this] { run_checkpoints(); });
  }
  ~SqliteBackend() override {
    {
      std::lock_guard lock(checkpoint_mutex_);
      stopping_ = true;
    }
    checkpoint_wanted_.notify_one();
    checkpointer_.join();
  }
  SqliteBackend(const SqliteBackend&) = delete;
  SqliteBackend& operator=(const SqliteBackend&) = delete;

  SqlDialect dialect() const override { return SqlDialect::SQLite; }

  void with_reader(const std::function<void(SqlConnection&)>& work) override {
    std::unique_ptr<SqliteConnection> connection;
    {
      std::unique_lock lock(pool_mutex_);
      if (!pool_ready_.wait_for(lock, pool_wait_, [&] { return !idle_.empty(); })) {
        throw StorageUnavailable("no SQLite connection free within " +
                                 std::to_string(pool_wait_.count()) + " ms");
      }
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

  void with_rolled_back_writer(const std::function<void(SqlConnection&)>& work) override {
    std::lock_guard lock(writer_mutex_);
    writer_.execute("BEGIN IMMEDIATE");
    try {
      work(writer_);
    } catch (...) {
      try {
        writer_.execute("ROLLBACK");
      } catch (...) {
      }
      throw;
    }
    writer_.execute("ROLLBACK");
  }

  // A rolled-back write never reaches the disk in WAL mode, so the write probe cannot see a
  // full disk: the file system's free space is looked at instead.
  std::string free_space_problem() override {
    const std::string file = writer_.file_name();
    const std::string folder = std::filesystem::path(file).parent_path().string();
    struct statvfs space {};
    if (statvfs(folder.empty() ? "." : folder.c_str(), &space) != 0) {
      return "cannot read the free space beside " + file + ": " + std::strerror(errno);
    }
    const unsigned long long free_bytes =
        static_cast<unsigned long long>(space.f_bavail) * space.f_frsize;
    if (free_bytes >= kMinFreeBytes) return {};
    return "disk full: " + std::to_string(free_bytes) + " bytes free beside " + file;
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

  // Called by SQLite on the writer after each commit, with the pages the log now holds.
  static int after_commit(void* self, sqlite3* db, const char* name, int pages) {
    auto& backend = *static_cast<SqliteBackend*>(self);
    if (pages >= kWriterCheckpointPages) {
      sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (pages >= kCheckpointPages) {
      {
        std::lock_guard lock(backend.checkpoint_mutex_);
        backend.checkpoint_due_ = true;
      }
      backend.checkpoint_wanted_.notify_one();
    }
    return SQLITE_OK;
  }

  // A passive checkpoint waits for no lock: it copies what no reader still needs and leaves
  // the rest for the next. Once everything is copied, the writer starts the log over.
  void run_checkpoints() {
    std::unique_lock lock(checkpoint_mutex_);
    for (;;) {
      checkpoint_wanted_.wait(lock, [&] { return checkpoint_due_ || stopping_; });
      if (stopping_) return;
      checkpoint_due_ = false;
      lock.unlock();
      sqlite3_wal_checkpoint_v2(checkpointer_connection_.handle(), nullptr,
                                SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
    }
  }

  std::chrono::milliseconds pool_wait_;
  std::mutex queue_mutex_;
  std::condition_variable queue_done_;
  std::vector<Pending*> queue_;
  bool leader_active_ = false;
  std::mutex writer_mutex_;
  SqliteConnection writer_;
  std::mutex pool_mutex_;
  std::condition_variable pool_ready_;
  std::vector<std::unique_ptr<SqliteConnection>> idle_;
  SqliteConnection checkpointer_connection_;
  std::mutex checkpoint_mutex_;
  std::condition_variable checkpoint_wanted_;
  bool checkpoint_due_ = false;
  bool stopping_ = false;
  std::thread checkpointer_;
};

}  // namespace

std::unique_ptr<SqlBackend> open_sqlite_backend(const std::string& path, int readers,
                                                const DatabaseTimeouts& timeouts, CommitSync sync) {
  if (sqlite3_threadsafe() == 0) throw std::runtime_error("SQLite was built without threads");
  return std::make_unique<SqliteBackend>(path, readers < 1 ? 1 : readers, timeouts, sync);
}

}  // namespace vantorel
