#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "server/sqlite_gather.hpp"

namespace vantorel {

// A statement parameter: NULL, integer, double or text.
using SqlParam = std::variant<std::monostate, std::int64_t, double, std::string>;

// A result cell as text (integers in decimal, doubles in their shortest exact form); empty
// optional for NULL.
using SqlRow = std::vector<std::optional<std::string>>;

// One database connection, used by one thread at a time. Statements use the parameter
// marks $1, $2, ... in ascending order of first appearance, which both dialects accept.
class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  // Runs one statement; every row it returns.
  virtual std::vector<SqlRow> run(std::string_view sql, const std::vector<SqlParam>& params) = 0;
  // Runs statements without parameters (schema texts, BEGIN/COMMIT).
  virtual void execute(std::string_view sql) = 0;
};

enum class SqlDialect { SQLite, PostgreSQL };

struct DatabaseTimeouts;

// A fixed set of connections to one database; a borrowed connection goes back on release.
// Waits that pass their time-out, and failures that trying again may cure, are
// StorageUnavailable.
class SqlBackend {
 public:
  virtual ~SqlBackend() = default;
  virtual SqlDialect dialect() const = 0;
  // Runs `work` with a connection for reading.
  virtual void with_reader(const std::function<void(SqlConnection&)>& work) = 0;
  // Runs `work` with a connection for writing; its statements are committed when this
  // returns. `work` neither begins nor ends transactions: SQLite runs the work of writers
  // that arrive together in one transaction (one disk flush for the group), each in its own
  // savepoint, so a failing one does not undo the others.
  virtual void with_writer(const std::function<void(SqlConnection&)>& work) = 0;
  // Runs `work` alone with a writing connection that it manages itself (schema changes).
  // PostgreSQL runs it without a statement time-out: a migration is not a request.
  virtual void with_schema_writer(const std::function<void(SqlConnection&)>& work) = 0;
  // Runs `work` with a connection for writing inside a transaction that is then rolled
  // back: a probe of whether writes would succeed, which leaves nothing behind.
  virtual void with_rolled_back_writer(const std::function<void(SqlConnection&)>& work) = 0;
  // Empty when the storage under the database has room for it to grow, else why not.
  // PostgreSQL keeps its own disks: always empty.
  virtual std::string free_space_problem() = 0;
};

// `path` is a file name or a SQLite URI filename ("file:..."); WAL mode, commits on the
// disk as `sync` says.
std::unique_ptr<SqlBackend> open_sqlite_backend(const std::string& path, int readers,
                                                const DatabaseTimeouts& timeouts,
                                                CommitSync sync = CommitSync::EachCommit);
// `conninfo` is a libpq connection string or URI.
std::unique_ptr<SqlBackend> open_postgres_backend(const std::string& conninfo, int connections,
                                                  const DatabaseTimeouts& timeouts);

// The Storage over a backend: one schema and the same statement texts for both dialects.
class Storage;
std::unique_ptr<Storage> make_sql_storage(std::unique_ptr<SqlBackend> backend);

}  // namespace vantorel
